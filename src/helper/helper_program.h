#pragma once

#include "conversion/helper_contract.h"
#include "helper/child_process.h"

#include <string>

// The helper program this process starts: korvelo_convert beside the running executable (its
// real path), unless set_converter_path has named another, as the installed program does for its
// helper in libexec and tests do for the one of their build tree.
std::string converter_path();
void set_converter_path(const std::string& path);

// What a conversion that was asked to stop fails with.
inline constexpr char CONVERSION_CANCELLED[] = "Die Umwandlung wurde abgebrochen.";

// What the user reads when a run of the helper program did not succeed: the helper's own message,
// or what its exit status or signal means. SIGXCPU is always the processor limit; another signal
// counts as one of its limits only when the helper had used that much time.
std::string helper_failure_message(const ChildOutcome& outcome, const std::string& program,
                                   const ConversionLimits& limits);
