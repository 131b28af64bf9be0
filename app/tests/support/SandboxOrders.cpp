/*
 * Holds a fixed table of three sandbox orders and checks an issued certificate against a root with
 * the openssl command-line tool. Each order pairs its request texts (subject and alternative
 * names) with CA profile names and two chain file paths. The table is built once, on first call,
 * and handed out by reference. verifyChain writes the certificate and both CA files into a
 * temporary folder, runs openssl verify on them and returns what it printed.
 */
#include "support/SandboxOrders.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace test_support {

namespace {

// Builds a run of count '0' characters: zeros(12) gives twelve of them. The alternative-name texts
// splice these runs between their literal pieces.
QString zeros(int count)
{
    return QString(count, QLatin1Char('0'));
}

} // namespace

const std::vector<SandboxOrder>& sandboxOrders()
{
    // A function-local static, built thread-safely on the first call and shared by every later
    // caller, so the returned reference stays valid for the whole process.
    static const std::vector<SandboxOrder> orders = {
        {"1000001", "ord-ecpf-1000001", "talvorrfb_v5", "a1_srf_v5", "ecpf_v5", "joao.sauro@example.com",
         QStringLiteral("C=BR,O=ICP-Brasil,OU=PRESENCIAL,OU=11222333000181,OU=AC TALVOR RFB,OU=RFB e-CPF A1,"
                        "OU=Secretaria da Receita Federal do Brasil - RFB,CN=JOÃO DA SILVA SAURO:12345678909"),
         QStringLiteral("rfc822Name=joao.sauro@example.com,otherName=2.16.76.1.3.1:2005198012345678909") + zeros(32)
             + QStringLiteral(",otherName=2.16.76.1.3.5:") + zeros(19) + QStringLiteral(",otherName=2.16.76.1.3.6:")
             + zeros(12),
         "assets/certificados/talvor_rfb_v5_p.txt", "assets/certificados/rfb_v5_p.txt"},
        {"1000002", "ord-company-1000002", "talvorcd_v5", "a1_v5", "pj_v5", "financeiro@padaria-exemplo.com.br",
         QStringLiteral("C=BR,O=ICP-Brasil,OU=VIDEOCONFERENCIA,OU=11222333000181,OU=TALVOR Certificadora Digital,"
                        "OU=(EM BRANCO),OU=(EM BRANCO),OU=(EM BRANCO),CN=MARIA APARECIDA GONÇALVES 98765432100"),
         QStringLiteral("rfc822Name=financeiro@padaria-exemplo.com.br,otherName=2.16.76.1.3.2:MARIA APARECIDA GONÇALVES,"
                        "otherName=2.16.76.1.3.3:12345678000195,otherName=2.16.76.1.3.4:0211197598765432100")
             + zeros(32) + QStringLiteral(",otherName=2.16.76.1.3.7:") + zeros(12),
         "assets/certificados/talvor_cd_v5_p.txt", "assets/certificados/talvor_ac_v5_p.txt"},
        {"1000003", "ord-ecnpj-1000003", "talvorrfb_v5", "a1_srf_v5", "ecnpj_v5", "contato@oficina-exemplo.com.br",
         QStringLiteral("C=BR,O=ICP-Brasil,ST=SP,L=Sao Paulo,OU=PRESENCIAL,OU=11222333000181,OU=AC TALVOR RFB,"
                        "OU=RFB e-CNPJ A1,OU=Secretaria da Receita Federal do Brasil - RFB,"
                        "CN=OFICINA EXEMPLO ME:45678912000133"),
         QStringLiteral("rfc822Name=contato@oficina-exemplo.com.br,otherName=2.16.76.1.3.2:PEDRO ÁLVARES NUNES,"
                        "otherName=2.16.76.1.3.3:45678912000133,otherName=2.16.76.1.3.4:3101196932165498700")
             + zeros(32) + QStringLiteral(",otherName=2.16.76.1.3.7:") + zeros(12),
         "assets/certificados/talvor_rfb_v5_p.txt", "assets/certificados/rfb_v5_p.txt"},
    };
    return orders;
}

QString verifyChain(const QByteArray& certificatePem, const QString& issuingCa, const QString& intermediateCa,
                    const QString& root)
{
    // The folder and both written files are removed when this returns, after openssl has finished
    // with them.
    QTemporaryDir work;
    QFile certificate(work.filePath(QStringLiteral("issued.pem")));
    QFile chain(work.filePath(QStringLiteral("chain.pem")));
    QFile first(issuingCa);
    QFile second(intermediateCa);
    // A failure of any of the four opens gives the same message, including a failure to write into
    // the temporary folder.
    if (!certificate.open(QIODevice::WriteOnly) || !chain.open(QIODevice::WriteOnly) || !first.open(QIODevice::ReadOnly)
        || !second.open(QIODevice::ReadOnly))
        return QStringLiteral("CA files not readable");
    certificate.write(certificatePem);
    // Closed before openssl runs, so the written bytes are on disk when it reads them.
    certificate.close();
    // The issuing CA comes first, then the intermediate, in one file that openssl gets as
    // -untrusted.
    chain.write(first.readAll() + second.readAll());
    chain.close();
    QProcess verify;
    verify.start(QStringLiteral("openssl"), {QStringLiteral("verify"), QStringLiteral("-CAfile"), root,
                                             QStringLiteral("-untrusted"), chain.fileName(), certificate.fileName()});
    // Waits at most 30 seconds. If openssl never starts, both streams are empty and the result is
    // an empty string.
    verify.waitForFinished(30000);
    return QString::fromUtf8(verify.readAllStandardOutput() + verify.readAllStandardError()).trimmed();
}

} // namespace test_support
