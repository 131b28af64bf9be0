/*
 * Checks that a database snapshot and its comparison see every kind of change a user's tools can
 * make to an NSS database, once with an empty password and once with a primary password. The
 * database is filled with the user's entries, snapshotted, and then altered with certutil. Each
 * alteration is judged by changesTo against the first snapshot. The `editions` map makes replacing
 * the older edition of a certificate by the newer one count as no change.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "support/NssTools.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/UserHome.h"

using testsupport::runTool;
using testsupport::shellQuoted;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// The snapshot is the judge of "nothing the user had changed": it must see
// each kind of change the user's tools can make.
TEST(UserEntries, SnapshotSeesEveryChangeToWhatTheUserHad)
{
    // Both passes matter because the snapshot has to read the database with and without a primary
    // password.
    for (const std::string password : {"", "segredo"}) {
        SCOPED_TRACE(password.empty() ? "no password" : "primary password");
        const testsupport::TempDir folder;
        const auto database = folder / "nssdb";
        testsupport::makeDatabase(database, password);
        testsupport::addUserEntries(database, password);
        const testsupport::TempDir files;
        testsupport::writeFile(files / "password", password);
        // Shared certutil suffix for every call: the "sql:" prefix names the SQLite database
        // format, and -f gives the password file.
        const std::string tool = " -d " + shellQuoted("sql:" + database.string()) + " -f " +
                                 shellQuoted((files / "password").string());

        const testsupport::DatabaseSnapshot before = testsupport::snapshotOf(database, password);
        ASSERT_THAT(before.certificates, SizeIs(5));
        ASSERT_THAT(before.keys, SizeIs(1));
        EXPECT_EQ(before.keys.begin()->first, "Certificado Pessoal");
        // Two snapshots of an untouched database must compare equal, or every later count would be
        // meaningless.
        EXPECT_THAT(testsupport::changesTo(before, testsupport::snapshotOf(database, password)), IsEmpty());

        // The newer edition in the older one's place, under its nickname and trust.
        const testsupport::UserEntries& entries = testsupport::userEntries();
        testsupport::writeFile(files / "newer.pem", testsupport::toPem(entries.newerEdition.get()));
        ASSERT_EQ(runTool("certutil -D -n 'Raiz Antiga'" + tool).status, 0);
        // Deleting and re-adding under the same nickname with CT,C,C stands in the newer edition
        // exactly where the older one was.
        ASSERT_EQ(runTool("certutil -A -n 'Raiz Antiga' -t CT,C,C -i " + shellQuoted((files / "newer.pem").string()) +
                          tool).status,
                  0);
        const auto replaced = testsupport::snapshotOf(database, password);
        const std::map<talvor::sign::Bytes, talvor::sign::Bytes> editions{
            {testsupport::toDer(entries.olderEdition.get()), testsupport::toDer(entries.newerEdition.get())}};
        EXPECT_THAT(testsupport::changesTo(before, replaced, editions), IsEmpty());
        // Without the `editions` map the same swap is one change, and additions sees the newer
        // edition as one addition.
        EXPECT_THAT(testsupport::changesTo(before, replaced), SizeIs(1));
        EXPECT_THAT(testsupport::additions(before, replaced), SizeIs(1));

        // Trust raised, a CA gone, the key gone (with its certificate): each is a change.
        ASSERT_EQ(runTool("certutil -M -n 'Raiz Recusada' -t ,C,C" + tool).status, 0);
        ASSERT_EQ(runTool("certutil -D -n 'AC Pessoal'" + tool).status, 0);
        ASSERT_EQ(runTool("certutil -F -n 'Certificado Pessoal'" + tool).status, 0);
        // Four changes are expected: the raised trust, the deleted CA, the key, and the
        // certificate that -F removes with it. The replacement is not counted because `editions`
        // is passed.
        EXPECT_THAT(testsupport::changesTo(before, testsupport::snapshotOf(database, password), editions), SizeIs(4));
    }
}

} // namespace
