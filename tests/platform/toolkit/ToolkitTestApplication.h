// One QApplication for a whole test binary, under the platform ctest chooses (offscreen), with
// the toolkit's default font.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/toolkit/Screen.h"

class ToolkitTestApplication : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "reelsmith-tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        platform::toolkit::InitializeToolkit();
    }

  private:
    QApplication* app_ = nullptr;
};

inline ::testing::Environment* const kToolkitTestApplication =
    ::testing::AddGlobalTestEnvironment(new ToolkitTestApplication);
