/*
 * Drives ReportError and SetErrorHandler through a handler that copies each record it gets into
 * seen and answers with a value the test chooses. The file-level seen, answer and reportFromInside
 * carry the data between a test and the handler, since a plain function pointer has no place for
 * it. SetUp resets them and installs the handler, and TearDown puts the default back. A report
 * gets through only while errorRaised is 0, so a test wanting a second one must clear it first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "diag/error.h"

namespace {

struct Seen {
    ErrorRecord record;
    // Stays false when no inner report was made.
    bool innerResult;
};

std::vector<Seen> seen;
bool answer = true;
bool reportFromInside = false;

bool RecordingHandler(const ErrorRecord* record)
{
    Seen entry{*record, false};
    // The flag stays set during the nested call, so a nested report that reached this handler
    // would recurse without end.
    if (reportFromInside)
        entry.innerResult = ReportError("inner.cpp", 2, "inner", 3);
    seen.push_back(entry);
    return answer;
}

bool OtherHandler(const ErrorRecord*)
{
    return false;
}

// errorRaised is never cleared by the module; the tests clear it to start over.
class ErrorReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        errorRaised = 0;
        seen.clear();
        answer = true;
        reportFromInside = false;
        // Installs the handler and also checks that the default was in place before the test.
        ASSERT_EQ(SetErrorHandler(RecordingHandler), DefaultErrorHandler);
    }
    void TearDown() override
    {
        SetErrorHandler(DefaultErrorHandler);
        errorRaised = 0;
    }
};

TEST_F(ErrorReports, FirstReportReachesTheHandlerWithTheCallersValues)
{
    const char* file = "src\\huemill";
    const char* message = "Error loading gamma.dat";
    EXPECT_TRUE(ReportError(file, 279, message, 7));
    ASSERT_EQ(seen.size(), 1u);
    const ErrorRecord& record = seen[0].record;
    EXPECT_EQ(record.file, file) << "the caller's text, not a copy";
    EXPECT_EQ(record.line, 279);
    // Compares the two addresses, unlike EXPECT_STREQ, which compares the text.
    EXPECT_EQ(record.message, message);
    EXPECT_EQ(record.severity, 7);
    EXPECT_EQ(record.flag, 0);
    EXPECT_EQ(errorRaised, 1);
}

TEST_F(ErrorReports, LaterReportsAreDroppedWhateverTheFirstAnswered)
{
    for (bool first : {true, false}) {
        SCOPED_TRACE(first);
        errorRaised = 0;
        seen.clear();
        answer = first;
        EXPECT_EQ(ReportError("a.cpp", 1, "first", 1), first);
        // With a handler that would answer true, the false results below can only come from the
        // reports being dropped.
        answer = true;
        EXPECT_FALSE(ReportError("b.cpp", 2, "second", 1));
        EXPECT_FALSE(ReportError("c.cpp", 3, "third", 1));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_STREQ(seen[0].record.message, "first");
        EXPECT_EQ(errorRaised, 1);
    }
}

TEST_F(ErrorReports, AReportFromInsideTheHandlerIsDropped)
{
    reportFromInside = true;
    EXPECT_TRUE(ReportError("outer.cpp", 1, "outer", 1));
    ASSERT_EQ(seen.size(), 1u) << "the handler ran once";
    EXPECT_FALSE(seen[0].innerResult);
    EXPECT_STREQ(seen[0].record.message, "outer");
}

TEST_F(ErrorReports, SetErrorHandlerReturnsThePreviousOne)
{
    EXPECT_EQ(SetErrorHandler(OtherHandler), RecordingHandler);
    EXPECT_FALSE(ReportError("a.cpp", 1, "to the other handler", 1));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(SetErrorHandler(DefaultErrorHandler), OtherHandler);
    EXPECT_EQ(SetErrorHandler(RecordingHandler), DefaultErrorHandler);
}

TEST_F(ErrorReports, NullHandlerStandsForTheDefault)
{
    EXPECT_EQ(SetErrorHandler(nullptr), RecordingHandler);
    EXPECT_EQ(SetErrorHandler(RecordingHandler), DefaultErrorHandler);
}

}  // namespace
