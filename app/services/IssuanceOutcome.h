#pragma once

#include <QString>

#include <exception>
#include <optional>

// How one issuance run ended.
struct IssuanceOutcome
{
    // The step of the run that failed.
    enum class Step { None, RequestGeneration, Issuance, TermsSignature, Installation };

    // The issued certificate as PEM; absent when the run failed in a way a
    // retry may mend.
    std::optional<QString> certificatePem;

    // With a certificate: whether it is in the computer's certificate stores.
    // When not, its PKCS#12 file (key and chain under the reinstallation
    // password) is at pkcs12Path and libraryCause says why, when the library
    // said.
    bool installed = false;
    QString pkcs12Path;

    // Without a certificate: the step that failed and the error it met, when
    // it met one (a step can fail without: the library answers only false).
    Step failedStep = Step::None;
    std::exception_ptr error;

    // The library's own words: its diagnostic text when the request
    // generation failed, or its cause of a failed installation.
    QString libraryCause;
};
