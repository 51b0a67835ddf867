// The test application ends after the last test, so that the leak check at
// exit sees what it owned (fonts, the image loader's network) released.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

struct EndApplication final : ::testing::Environment {
    void TearDown() override { delete qApp; }
};

const auto* const kEnd = ::testing::AddGlobalTestEnvironment(new EndApplication);

}  // namespace
