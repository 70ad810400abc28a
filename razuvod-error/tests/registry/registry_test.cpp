/*
 * Exercises the two registries that callbacks are added to: converters that may replace a boxed
 * error, and filters that vote on whether an error is worth a crash report. Small factories build
 * callbacks that count their calls, so the tests check the answer as well as who was asked and in
 * which order. Both registries are also tested for re-entry from a callback, for a throwing
 * callback and for use from several threads. Tests of the global registries leave their callbacks
 * behind, so those callbacks must not disturb other tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "error_stack/error_object.hpp"
#include "registry/crash_report_filters.hpp"
#include "registry/error_wrappers.hpp"
#include "test_errors.hpp"

namespace razuvod {
namespace {

using testing::OtherError;
using testing::TestError;

// Builds a converter that accepts only a TestError, putting `mark` before its message, and
// declines other errors with the box it was given. `calls` is held by reference, so it must
// outlive the use of the registry.
ErrorWrapper converting_test_errors(int& calls, std::string mark) {
    return [&calls, mark](ErrorBox error) {
        ++calls;
        if (auto test = downcast_box<TestError>(error)) {
            return WrapOutcome::accept(box_error(TestError(mark + test->message())));
        }
        return WrapOutcome::decline(std::move(error));
    };
}

TEST(ErrorWrappers, WithoutConvertersTheSameObjectComesBackDeclined) {
    const ErrorWrapperRegistry registry;
    ErrorBox error = box_error(TestError("x"));
    // The address is taken before the move, because the box can no longer be asked for it
    // afterwards.
    const ErrorObject* original = error.get();
    const WrapOutcome outcome = registry.try_wrap(std::move(error));
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.error.get(), original);
}

// A null box cannot be passed on to the next converter, so the registry ends the consultation with
// a substitute error. The outcome counts as accepted even when the converter had declined.
TEST(ErrorWrappers, AConverterThatHandsBackNothingGivesAnErrorObjectNotANull) {
    for (const bool accepted : {true, false}) {
        ErrorWrapperRegistry registry;
        int later = 0;
        registry.add([accepted](ErrorBox) { return WrapOutcome{nullptr, accepted}; });
        registry.add(converting_test_errors(later, "later "));

        const WrapOutcome outcome = registry.try_wrap(box_error(TestError("x")));
        // Fatal on failure, since the lines below dereference the pointer.
        ASSERT_NE(outcome.error.get(), nullptr) << accepted;
        EXPECT_TRUE(outcome.accepted);
        EXPECT_EQ(outcome.error->to_string(), "an error converter returned no error object");
        EXPECT_EQ(later, 0);
    }
}

// Accepting ends the consultation. Had the second converter been asked too, the text would be
// "second first x" and its counter 1.
TEST(ErrorWrappers, OnlyTheFirstAcceptingConverterIsCalled) {
    ErrorWrapperRegistry registry;
    int first = 0;
    int second = 0;
    registry.add(converting_test_errors(first, "first "));
    registry.add(converting_test_errors(second, "second "));

    const WrapOutcome outcome = registry.try_wrap(box_error(TestError("x")));
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.error->to_string(), "first x");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

// The same address is seen twice and comes back at the end, so declining neither copies nor
// replaces the object.
TEST(ErrorWrappers, ADecliningConverterPassesTheSameObjectToTheNext) {
    ErrorWrapperRegistry registry;
    std::vector<const ErrorObject*> seen;
    auto declining = [&seen](ErrorBox error) {
        seen.push_back(error.get());
        return WrapOutcome::decline(std::move(error));
    };
    registry.add(declining);
    registry.add(declining);

    ErrorBox error = box_error(OtherError(1));
    const ErrorObject* original = error.get();
    const WrapOutcome outcome = registry.try_wrap(std::move(error));
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.error.get(), original);
    EXPECT_EQ(seen, (std::vector<const ErrorObject*>{original, original}));
}

// The outer call enters the converter, which adds an entry and consults the registry again. In
// that nested call the converter declines, and the new entry turns "x" into "late x". A registry
// that held a plain mutex while calling converters would hang here.
TEST(ErrorWrappers, AConverterMayUseTheRegistryItRunsIn) {
    ErrorWrapperRegistry registry;
    int late = 0;
    bool first = true;
    registry.add([&](ErrorBox error) {
        if (!first) {
            return WrapOutcome::decline(std::move(error));
        }
        // Cleared before the nested call, which reaches this same converter again and would
        // otherwise recurse without end.
        first = false;
        registry.add(converting_test_errors(late, "late "));
        return registry.try_wrap(std::move(error));  // a nested consultation sees the new entry
    });
    const WrapOutcome outcome = registry.try_wrap(box_error(TestError("x")));
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.error->to_string(), "late x");
    EXPECT_EQ(late, 1);
}

// The exception reaches the caller unchanged, and the second call shows that no lock or half-done
// state was left behind.
TEST(ErrorWrappers, AFailingConverterLeavesTheRegistryUsable) {
    ErrorWrapperRegistry registry;
    bool fail = true;
    registry.add([&fail](ErrorBox error) {
        if (fail) {
            throw std::runtime_error("converter failed");
        }
        return WrapOutcome::decline(std::move(error));
    });
    EXPECT_THROW(registry.try_wrap(box_error(TestError("x"))), std::runtime_error);
    fail = false;
    EXPECT_FALSE(registry.try_wrap(box_error(TestError("x"))).accepted);
}

TEST(ErrorWrappers, TheGlobalRegistryIsOneInstanceThatGrows) {
    // A freshly made accessor object must lead to the same registry as the named global.
    EXPECT_EQ(&*ERROR_WRAPPERS, &*ErrorWrappersGlobal{});
    const std::size_t before = ERROR_WRAPPERS->size();
    // This entry stays after the test ends, so it captures nothing and declines whatever it gets.
    // For the same reason the size is compared with the earlier one and not with a fixed number.
    add_error_wrapper([](ErrorBox error) { return WrapOutcome::decline(std::move(error)); });
    EXPECT_EQ(ERROR_WRAPPERS->size(), before + 1);

    ErrorBox error = box_error(OtherError(5));
    const ErrorObject* original = error.get();
    const WrapOutcome outcome = try_wrap_boxed_error(std::move(error));
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.error.get(), original);
}

// Crash-report filters

CrashReportFilter answering(CrashReportDecision decision, int& calls) {
    return [decision, &calls](SharedError) {
        ++calls;
        return decision;
    };
}

// One row of the table: the filters' answers in order of registration, the expected verdict, and
// how often each filter must have been asked.
struct DecisionCase {
    const char* name;
    std::vector<CrashReportDecision> answers;
    bool reportable;
    std::vector<int> calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name with it, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const DecisionCase& c, std::ostream* out) {
    *out << c.name;
}

class FilterDecisions : public ::testing::TestWithParam<DecisionCase> {};

// An error is reportable when at least one filter says Report and none that was asked says
// DoNotReport. Report does not end the consultation, but DoNotReport does: for NoOpinion,
// DoNotReport, Report the verdict is false and the calls are 1, 1, 0.
TEST_P(FilterDecisions, AnswerAndWhoWasAsked) {
    const DecisionCase& c = GetParam();
    CrashReportFilterRegistry registry;
    // Sized in full before the loop, because each filter keeps a reference to its element and
    // growing the vector would leave those dangling.
    std::vector<int> calls(c.answers.size(), 0);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
        registry.add(answering(c.answers[i], calls[i]));
    }
    EXPECT_EQ(registry.is_crash_reportable(std::make_shared<const TestError>("x")), c.reportable);
    EXPECT_EQ(calls, c.calls);
}

using D = CrashReportDecision;
INSTANTIATE_TEST_SUITE_P(
    CrashReportFilters, FilterDecisions,
    ::testing::Values(
        DecisionCase{"no_filters", {}, false, {}}, DecisionCase{"report", {D::Report}, true, {1}},
        DecisionCase{"report_then_no_opinion", {D::Report, D::NoOpinion}, true, {1, 1}},
        DecisionCase{"no_opinion_then_report", {D::NoOpinion, D::Report}, true, {1, 1}},
        DecisionCase{"no_opinion_twice", {D::NoOpinion, D::NoOpinion}, false, {1, 1}},
        DecisionCase{"report_then_do_not_report", {D::Report, D::DoNotReport}, false, {1, 1}},
        DecisionCase{
            "do_not_report_stops_the_consultation", {D::DoNotReport, D::Report}, false, {1, 0}},
        DecisionCase{"do_not_report_after_no_opinion",
                     {D::NoOpinion, D::DoNotReport, D::Report},
                     false,
                     {1, 1, 0}}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) {
        // GoogleTest wants these names unique and made of letters, digits and underscores only.
        return std::string(info.param.name);
    });

// Registration does not remove duplicates, so the shared counter reaches 2.
TEST(CrashReportFilters, TheSameFilterRegisteredTwiceAnswersTwice) {
    CrashReportFilterRegistry registry;
    int calls = 0;
    const CrashReportFilter filter = answering(D::NoOpinion, calls);
    registry.add(filter);
    registry.add(filter);
    EXPECT_FALSE(registry.is_crash_reportable(std::make_shared<const TestError>("x")));
    EXPECT_EQ(calls, 2);
}

TEST(CrashReportFilters, FiltersDecideByTypeAndGetTheirOwnReference) {
    CrashReportFilterRegistry registry;
    long seen_count = 0;
    registry.add([&seen_count](SharedError error) {
        seen_count = error.use_count();
        const auto* other = downcast<OtherError>(*error);
        if (other == nullptr) {
            return D::NoOpinion;
        }
        // Code 3 gives Report and code 0 gives DoNotReport, while the TestError below gets only
        // NoOpinion and so stays unreported.
        return other->code() == 0 ? D::DoNotReport : D::Report;
    });
    const SharedError other = std::make_shared<const OtherError>(3);
    EXPECT_TRUE(registry.is_crash_reportable(other));
    // The filter's parameter is a reference of its own beside the caller's, hence at least 2. The
    // count of 1 afterwards shows that the registry kept none.
    EXPECT_GE(seen_count, 2);
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_FALSE(registry.is_crash_reportable(std::make_shared<const OtherError>(0)));
    EXPECT_FALSE(registry.is_crash_reportable(std::make_shared<const TestError>("x")));
}

TEST(CrashReportFilters, AFilterMayUseTheRegistryItRunsIn) {
    CrashReportFilterRegistry registry;
    int late_calls = 0;
    registry.add([&](SharedError error) {
        // True only on the first entry, as the filter is then alone. The nested call finds two
        // entries, so it skips this branch and the recursion stops.
        if (registry.size() == 1) {
            registry.add(answering(D::Report, late_calls));
            EXPECT_TRUE(registry.is_crash_reportable(error));
        }
        return D::NoOpinion;
    });
    EXPECT_FALSE(registry.is_crash_reportable(std::make_shared<const TestError>("x")));
    EXPECT_EQ(late_calls, 1);  // the consultation saw the list as it was when it began
    EXPECT_TRUE(registry.is_crash_reportable(std::make_shared<const TestError>("x")));
}

// As with converters, a thrown exception passes through to the caller and the next consultation
// works normally.
TEST(CrashReportFilters, AFailingFilterLeavesTheRegistryUsable) {
    CrashReportFilterRegistry registry;
    bool fail = true;
    registry.add([&fail](SharedError) {
        if (fail) {
            throw std::runtime_error("filter failed");
        }
        return D::Report;
    });
    EXPECT_THROW(registry.is_crash_reportable(std::make_shared<const TestError>("x")),
                 std::runtime_error);
    fail = false;
    EXPECT_TRUE(registry.is_crash_reportable(std::make_shared<const TestError>("x")));
}

TEST(CrashReportFilters, TheGlobalRegistryAnswersThroughItsFilters) {
    // A type local to this test, so the filter that stays in the global registry has no opinion on
    // the errors of other tests.
    class OnlyHere final : public ErrorObject {
      public:
        void write_text(std::string& out) const override { out += "only here"; }
        void write_debug(std::string& out) const override { out += "OnlyHere"; }
    };
    EXPECT_EQ(&*CRASH_REPORT_FILTERS, &*CrashReportFiltersGlobal{});
    const std::size_t before = CRASH_REPORT_FILTERS->size();
    add_crash_report_filter(
        [](SharedError error) { return error->is<OnlyHere>() ? D::Report : D::NoOpinion; });
    EXPECT_EQ(CRASH_REPORT_FILTERS->size(), before + 1);
    EXPECT_TRUE(is_crash_reportable(std::make_shared<const OnlyHere>()));
}

// Each thread adds its entries before it consults, and entries are not removed, so there is at
// least one accepting converter and one reporting filter at every consultation. Four threads with
// 50 rounds each give the 200 expected in all three totals.
TEST(Registries, RegisterAndConsultFromManyThreads) {
    ErrorWrapperRegistry wrappers;
    CrashReportFilterRegistry filters;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                wrappers.add([](ErrorBox error) { return WrapOutcome::accept(std::move(error)); });
                filters.add([](SharedError) { return D::Report; });
                accepted += wrappers.try_wrap(box_error(OtherError(i))).accepted ? 1 : 0;
                EXPECT_TRUE(filters.is_crash_reportable(std::make_shared<const OtherError>(i)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrappers.size(), 200U);
    EXPECT_EQ(filters.size(), 200U);
    EXPECT_EQ(accepted, 200);
}

}  // namespace
}  // namespace razuvod
