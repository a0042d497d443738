#pragma once
// Tests of the application's windows on Qt's offscreen platform: one
// QApplication for the whole test program, and for each test an application
// object with its window classes and its main (and terminal) window, removed
// again afterwards.
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/app/kelvara_app.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

class AppWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "shell_app_window_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);  // lives as long as the program
    }
    void SetUp() override {
        GlobalValues.main_class = u"TestKelvaraMain";
        GlobalValues.main_title = u"Kelvara";
        GlobalValues.terminal_class = u"TestKelvaraTerminal";
        GlobalValues.terminal_title = u"Kelvara Terminal";
        application_ = std::make_unique<CKelvaraCE>(nullptr, nullptr, u"", SW_SHOW);
        ASSERT_TRUE(application_->Window().RegisterWindowClasses(nullptr));
        ASSERT_TRUE(application_->Window().CreateMainWindow(nullptr, SW_SHOW));
    }
    void TearDown() override {
        if (IsWindow(application_->GetMainWindow())) DestroyWindow(application_->GetMainWindow());
        application_.reset();
        UnregisterClass(u"TestKelvaraMain");
        UnregisterClass(u"TestKelvaraTerminal");
        ResetAppGlobalsForTesting();
    }

    std::unique_ptr<CKelvaraCE> application_;
};
