// Reading what a test or the program under test wrote.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// The whole file as bytes; empty when it is missing or cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace test_support
