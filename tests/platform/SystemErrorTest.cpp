/*
 * Checks the texts for error numbers, from errno or passed in, including unknown ones.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

TEST(SystemError, TextOfErrnoAfterFailedCall)
{
    errno = 0;
    ASSERT_EQ(std::fopen("/nonexistent-dir-for-test/x", "r"), nullptr);
    // Kept at once, because later library calls may change errno.
    const int saved = errno;
    const QString text = GetLastErrorString();
    EXPECT_EQ(text, QString::fromLocal8Bit(std::strerror(saved)));
    EXPECT_NE(GetLastErrorString(ENOENT), GetLastErrorString(EACCES));
}

TEST(SystemError, UnknownNumberStillGivesText)
{
    EXPECT_FALSE(GetLastErrorString(987654).isEmpty());
    EXPECT_FALSE(GetLastErrorString(-5).isEmpty());
}
