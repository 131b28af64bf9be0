#include "support/SystemStoreFixture.h"

namespace testsupport {

EVP_PKEY* SystemStoreTest::rootKey = nullptr;
EVP_PKEY* SystemStoreTest::intermediateKey = nullptr;
EVP_PKEY* SystemStoreTest::ownKey = nullptr;
EVP_PKEY* SystemStoreTest::otherKey = nullptr;
X509* SystemStoreTest::root = nullptr;
X509* SystemStoreTest::intermediate = nullptr;
X509* SystemStoreTest::own = nullptr;

} // namespace testsupport
