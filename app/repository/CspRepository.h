#pragma once

#include "model/CsrResult.h"

#include <QCoroTask>
#include <QFunctionPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLibrary;

// What the installation export answered.
struct InstallationAnswer
{
    bool installed = false;
    // Why not, in the library's words: what it wrote on the console after
    // "Installation failed: ". Empty when it wrote nothing of the kind.
    QString failureCause;
};

// The application's binding to the native certificate library, loaded at
// run time from "native" below the working folder. The library is opened
// and called on the worker thread only (utils/WorkerThread), one call at a
// time; the calling thread goes on handling its events meanwhile.
class CspRepository
{
public:
    // The file name of the native library on this platform.
    static const QString libraryFileName;

    static CspRepository& instance();

    // The application uses instance(); a separate object keeps its own
    // library path and handle, each fixed by its own first call.
    CspRepository();
    ~CspRepository();

    // Key pair, request and terms signature, with the key file written at
    // the decoded path. A failed generation is not an error: csr then holds
    // the library's diagnostic text and tutSign is empty. Throws AppException
    // when the library or an export cannot be found, DecodingException when
    // a returned text is not UTF-8.
    QCoro::Task<CsrResult> generateCsrA1(QString tutContent, QString password, QString escapedPath);

    // Installs the issued certificate with its chain and rewrites the key
    // file as PKCS#12; not installed when the library reports a failure,
    // with the cause it wrote on the console. Everything the call writes to
    // the standard output still reaches it, after the call. Throws
    // AppException when the library or the export cannot be found.
    QCoro::Task<InstallationAnswer> installCertificateA1WithChain(QString password, QString certificateB64, QString firstCa,
                                                    QString secondCa, QString rootCa, QString escapedPath);

    // Opens the library on the worker now, with the modules that what it
    // links loads later (NSS's software token and its freebl at the first
    // installation, OpenSSL's legacy provider at the first PKCS#12), and keeps
    // those loaded: a first loading holds the dynamic loader's lock, which
    // the UI thread's own loading of fonts and plugins waits on, so it is
    // done before "Instalar" can be pressed. Fixes the library path like a
    // call; a library that cannot be opened is left for the first call to
    // report. The object must outlive the job.
    void preload();

    // Test hook: back to the state before the first call, as in a new
    // process; the next call fixes the path again. The library stays mapped.
    // Only while no call is under way.
    void forgetLibrary();

    // Test hook: called on the thread that calls the library, with the
    // export's name, just before each call of generate_csr_a1 or
    // install_certificate_a1_with_chain. Set only while no call is under way.
    void setCallObserver(std::function<void(const char* exportName)> observer);

    CspRepository(const CspRepository&) = delete;
    CspRepository& operator=(const CspRepository&) = delete;

private:
    // Fixes the library path from the working folder at the first call; on
    // the calling thread, at the moment of the call.
    void fixLibraryPath();
    // Opens the library on first need; a failed opening is tried again, on
    // the same path, by the next call. On the worker, as what follows.
    QLibrary& library();
    QFunctionPointer resolve(const char* name);
    // Copies a returned text and hands it back to the library.
    QByteArray takeText(char* text);

    std::optional<QString> m_libraryPath;
    std::unique_ptr<QLibrary> m_library;
    bool m_preloaded = false; // on the worker, as the library
    void (*m_freeString)(char*) = nullptr;
    std::function<void(const char*)> m_callObserver;
};
