#pragma once

#include "services/IssuanceOutcome.h"

#include <QString>

#include <exception>

// The line the failure screen adds to its fixed texts: the step of the run
// that failed and why, in the words the order lookup uses for the same
// failures, in one line of bounded length.
QString issuanceFailureLine(const IssuanceOutcome& outcome);

// The same for a run that could not go on at all (no folders, no library, an
// order that cannot make a request, ...).
QString interruptedIssuanceLine(const std::exception* error);
