/*
 * Feeds finish addresses to the filter after a network error: built with true it holds back one
 * http finish, built with false it holds back none.
 */
#include <gtest/gtest.h>

#include "editor/SorvaneWebBrowserComponent.h"

TEST (FailedLoadFinishFilter, DropsOnlyTheFailedHttpFinish)
{
    sorvane::FailedLoadFinishFilter linux { true };
    EXPECT_TRUE (linux.shouldDeliverFinish ("http://a/vst"));
    linux.noteNetworkError();
    EXPECT_TRUE (linux.shouldDeliverFinish ("about:blank"));
    EXPECT_TRUE (linux.shouldDeliverFinish ("data:text/html;base64,AA=="));
    EXPECT_FALSE (linux.shouldDeliverFinish ("http://a/vst"));
    EXPECT_TRUE (linux.shouldDeliverFinish ("http://a/vst"));

    linux.noteNetworkError();
    // Starting a navigation cancels the drop that the error has just armed.
    linux.noteNavigationStarted();
    EXPECT_TRUE (linux.shouldDeliverFinish ("https://a/vst"));

    sorvane::FailedLoadFinishFilter webView2 { false };
    webView2.noteNetworkError();
    EXPECT_TRUE (webView2.shouldDeliverFinish ("http://a/vst"));
}
