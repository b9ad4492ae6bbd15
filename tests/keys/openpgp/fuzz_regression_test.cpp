#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Hand-made hostile inputs and every input that once crashed the fuzz
// target, run through it again.
TEST(FuzzRegressions, SavedInputsRunCleanly) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PELLUCOR_FUZZ_REGRESSIONS)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = testsupport::read_file(entry.path().string());
        testing::internal::CaptureStdout();
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        testing::internal::GetCapturedStdout();
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}
