// Whole-file reads with the operating system's error text, for files the user names.
#pragma once

#include <string>

#include "pkg/error.h"

namespace vqctl::pkg {

// Fails with "open <path>: <reason>" (reason in lower case, as the system states it).
Result<std::string> ReadWholeFile(const std::string& path);
std::string SystemErrorText(int errnum);

}  // namespace vqctl::pkg
