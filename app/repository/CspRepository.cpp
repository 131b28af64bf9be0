#include "repository/CspRepository.h"

#include "exception/AppException.h"
#include "utils/LogUtils.h"
#include "utils/StdoutTap.h"
#include "utils/WorkerThread.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringDecoder>

#include <cstdint>
#include <utility>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif

namespace {

// The library's answer of generate_csr_a1, returned by value.
struct CsrStruct
{
    char* csr;
    char* tutSign;
};

using GenerateCsrA1 = CsrStruct (*)(const char* tutContent, const char* password, const char* escapedPath,
                                    std::int32_t keySize, const char* friendlyName, const char* country,
                                    const char* state, const char* locality, const char* organization,
                                    const char* organizationalUnit, const char* commonName);
// The result byte is read whole: any non-zero value means true.
using InstallCertificateA1WithChain = std::uint8_t (*)(const char* certificate, const char* firstCa,
                                                       const char* secondCa, const char* rootCa, const char* password,
                                                       const char* escapedPath);
using FreeString = void (*)(char*);

constexpr std::int32_t keySize = 2048;

// The library says why an installation failed on its console, in one line
// that begins so; the cause shown is bounded, the console gets it all.
const QByteArray installationFailed = QByteArrayLiteral("Installation failed: ");
constexpr qsizetype maxCauseBytes = 1024;

QString fromNativeUtf8(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        throw DecodingException(QStringLiteral("The native library returned a text that is not UTF-8"));
    return text;
}

// Opens once more, never to close, the modules that the library's own
// dependencies load at run time, where they load them from: NSS's software
// token and its freebl beside libnss3, OpenSSL's legacy provider in
// OpenSSL's modules folder. Kept loaded, they are not loaded again when NSS
// starts anew after an installation has shut it down. Each is only an
// acceleration: one that is not found is loaded by its user as before.
void keepRunTimeModulesLoaded(QLibrary& library)
{
#if defined(Q_OS_LINUX)
    QStringList modules;
    Dl_info nss{};
    if (const QFunctionPointer nssInit = library.resolve("NSS_InitContext");
        nssInit && dladdr(reinterpret_cast<void*>(nssInit), &nss) != 0 && nss.dli_fname) {
        const QDir folder = QFileInfo(QFile::decodeName(nss.dli_fname)).absoluteDir();
        modules << folder.filePath(QStringLiteral("libsoftokn3.so")) << folder.filePath(QStringLiteral("libfreeblpriv3.so"));
    }
    // OPENSSL_info(OPENSSL_INFO_MODULES_DIR), unless OPENSSL_MODULES moves it.
    using OpenSslInfo = const char* (*)(int);
    constexpr int modulesFolder = 1003;
    QString providers = qEnvironmentVariable("OPENSSL_MODULES");
    if (const auto info = reinterpret_cast<OpenSslInfo>(library.resolve("OPENSSL_info")); providers.isEmpty() && info) {
        if (const char* folder = info(modulesFolder))
            providers = QFile::decodeName(folder);
    }
    if (!providers.isEmpty())
        modules << QDir(providers).filePath(QStringLiteral("legacy.so"));
    for (const QString& module : std::as_const(modules))
        dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#else
    Q_UNUSED(library);
#endif
}

} // namespace

#if defined(Q_OS_WIN)
const QString CspRepository::libraryFileName = QStringLiteral("varentisrepository.dll");
#elif defined(Q_OS_MACOS)
const QString CspRepository::libraryFileName = QStringLiteral("libvarentisrepository.dylib");
#else
const QString CspRepository::libraryFileName = QStringLiteral("libvarentisrepository.so");
#endif

CspRepository& CspRepository::instance()
{
    static CspRepository repository;
    return repository;
}

CspRepository::CspRepository()
{
    qDebug().noquote() << QStringLiteral("CspRepository");
}

// The library is never unloaded: QLibrary's destructor leaves it mapped.
CspRepository::~CspRepository() = default;

void CspRepository::forgetLibrary()
{
    m_preloaded = false;
    m_library.reset();
    m_libraryPath.reset();
    m_freeString = nullptr;
}

void CspRepository::preload()
{
    fixLibraryPath();
    WorkerThread::post([this] {
        if (m_preloaded)
            return;
        try {
            keepRunTimeModulesLoaded(library());
            m_preloaded = true;
        } catch (const AppException&) {
            // The first call tries again and says why it cannot.
        }
    });
}

void CspRepository::setCallObserver(std::function<void(const char*)> observer)
{
    m_callObserver = std::move(observer);
}

void CspRepository::fixLibraryPath()
{
    if (!m_libraryPath)
        m_libraryPath = QDir::toNativeSeparators(QDir::current().filePath(QStringLiteral("native/") + libraryFileName));
}

QLibrary& CspRepository::library()
{
    if (m_library)
        return *m_library;
    // A QLibrary that failed once does not try again: each attempt gets a new one.
    auto library = std::make_unique<QLibrary>(*m_libraryPath);
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load())
        throw AppException(library->errorString());
    m_library = std::move(library);
    return *m_library;
}

QFunctionPointer CspRepository::resolve(const char* name)
{
    QLibrary& native = library();
    const QFunctionPointer function = native.resolve(name);
    if (!function)
        throw AppException(QStringLiteral("Cannot resolve symbol \"%1\" in %2")
                               .arg(QLatin1String(name), native.fileName()));
    return function;
}

QByteArray CspRepository::takeText(char* text)
{
    if (!m_freeString)
        m_freeString = reinterpret_cast<FreeString>(resolve("free_string"));
    QByteArray copy(text);
    m_freeString(text);
    return copy;
}

QCoro::Task<CsrResult> CspRepository::generateCsrA1(QString tutContent, QString password, QString escapedPath)
{
    fixLibraryPath();
    auto call = [this, tutContent, password, escapedPath] {
        const auto generate = reinterpret_cast<GenerateCsrA1>(resolve("generate_csr_a1"));
        CsrStruct answer{};
        {
            const QByteArray terms = tutContent.toUtf8();
            const QByteArray keyPassword = password.toUtf8();
            const QByteArray path = escapedPath.toUtf8();
            if (m_callObserver)
                m_callObserver("generate_csr_a1");
            answer = generate(terms.constData(), keyPassword.constData(), path.constData(), keySize,
                              "certificadotalvor", "BR", "SP", "location", "Talvor", "ou", "cn");
        }
        // Both texts go back to the library before either is decoded, so a
        // text that is not UTF-8 leaves nothing behind.
        QByteArray csr = takeText(answer.csr);
        QByteArray tutSign = takeText(answer.tutSign);
        return std::pair{std::move(csr), std::move(tutSign)};
    };
    const std::pair<QByteArray, QByteArray> answer = co_await WorkerThread::run(std::move(call));
    co_return CsrResult{fromNativeUtf8(answer.first), fromNativeUtf8(answer.second)};
}

QCoro::Task<InstallationAnswer> CspRepository::installCertificateA1WithChain(QString password, QString certificateB64,
                                                               QString firstCa, QString secondCa, QString rootCa,
                                                               QString escapedPath)
{
    LogUtils::instance().log(QStringLiteral(">installCertificateA1WithChain - certificateB64: ") + certificateB64
                             + QStringLiteral(" - fPath: ") + escapedPath);
    fixLibraryPath();
    auto call = [this, password, certificateB64, firstCa, secondCa, rootCa, escapedPath] {
        const auto install =
            reinterpret_cast<InstallCertificateA1WithChain>(resolve("install_certificate_a1_with_chain"));
        const QByteArray certificate = certificateB64.toUtf8();
        const QByteArray first = firstCa.toUtf8();
        const QByteArray second = secondCa.toUtf8();
        const QByteArray root = rootCa.toUtf8();
        const QByteArray keyPassword = password.toUtf8();
        const QByteArray path = escapedPath.toUtf8();
        if (m_callObserver)
            m_callObserver("install_certificate_a1_with_chain");
        // The export answers only false; its console says why. The
        // application itself writes to stderr only, so what is held here is
        // the library's.
        StdoutTap console;
        const std::uint8_t installed = install(certificate.constData(), first.constData(), second.constData(),
                                               root.constData(), keyPassword.constData(), path.constData());
        const QByteArray cause = console.release(installationFailed, maxCauseBytes);
        return std::pair{installed != 0, cause};
    };
    const std::pair<bool, QByteArray> answer = co_await WorkerThread::run(std::move(call));
    InstallationAnswer installation{answer.first, {}};
    if (!installation.installed)
        installation.failureCause = QString::fromUtf8(answer.second).trimmed();
    co_return installation;
}
