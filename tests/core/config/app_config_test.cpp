/*
 * Pins the configuration this build is expected to have: a remote API with no test code for
 * sign-in, and push that reports itself unsupported.
 */
#include "core/config/app_config.h"

#include <gtest/gtest.h>

#include <QUrl>

#include "core/config/default_firebase_options.h"
#include "core/errors/state_error.h"

using namespace lumex;

TEST(AppConfig, RemoteApiWithoutTestCode) {
  EXPECT_TRUE(AppConfig::useRemoteApi());
  EXPECT_FALSE(AppConfig::hasAuthTestCode());
  EXPECT_TRUE(AppConfig::authTestCode().isEmpty());
  const QUrl url(AppConfig::apiBaseUrl());
  EXPECT_TRUE(url.isValid());
  EXPECT_FALSE(url.host().isEmpty());
  // Even a trailing slash would fail here, as it makes the path "/".
  EXPECT_TRUE(url.path().isEmpty());
}

TEST(DefaultFirebaseOptions, PushIsUnsupportedHere) {
  EXPECT_FALSE(DefaultFirebaseOptions::initialize());
  try {
    DefaultFirebaseOptions::currentPlatform();
    // Reached only if the call above returns without throwing.
    FAIL() << "expected an unsupported-operation error";
  } catch (const UnsupportedOperationError& error) {
    EXPECT_EQ(error.message(), QString::fromUtf8("Push не поддерживается на этой платформе."));
  }
}
