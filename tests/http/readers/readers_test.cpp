/*
 * Checks how bodies, query strings and path parameters turn into values, or into a Rejection with
 * an exact status and text. Fixture ties a Request to a StubBody holding a canned BodyRead, so a
 * test picks the content type and the outcome of the read independently. The body readers are
 * coroutines: run drives them, and rejection_of turns a thrown Rejection into a value that can be
 * compared. The query and path readers are plain calls that throw directly.
 */
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "http/response.hpp"
#include "support/run_async.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace corvila::http {
using corvila::test::run;

namespace {

// A body that answers with a canned read and remembers being asked.
class StubBody : public BodySource {
public:
    explicit StubBody(BodyRead read) : read_(std::move(read)) {}
    // The limit is recorded but not applied, so a test that wants an oversized body supplies the
    // too_large status itself. Returning the member copies it, so a second read would give the
    // same answer.
    awaitable<BodyRead> read_all(std::size_t limit) override {
        ++reads;
        last_limit = limit;
        co_return read_;
    }
    int reads = 0;
    std::size_t last_limit = 0;

private:
    BodyRead read_;
};

struct Fixture {
    Request request;
    // request.body points at this same object, which keeps the counters readable after the request
    // has been handled.
    std::shared_ptr<StubBody> body;

    explicit Fixture(std::optional<std::string> content_type, BodyRead read = {}) {
        // nullopt adds no header at all, while an empty string adds a header with an empty value.
        // The content type table has a case for each.
        if (content_type) request.headers.emplace_back("Content-Type", *content_type);
        body = std::make_shared<StubBody>(std::move(read));
        request.body = body;
    }
    static Fixture json(std::string bytes) {
        return Fixture("application/json", BodyRead{BodyRead::Status::ok, std::move(bytes), {}});
    }
};

// Status 0 marks a task that finished without a Rejection, so callers can compare the status for
// both outcomes. The task's value is dropped, and an exception of another type passes through to
// the test.
template <typename T> Rejection rejection_of(awaitable<T> task) {
    try {
        run(std::move(task));
    } catch (const Rejection& rejection) {
        return rejection;
    }
    return Rejection(0, "(accepted)");
}

// Parses as a PathQuery, so a rejection seen with this body must come from the content type or
// from the read.
constexpr std::string_view VALID = R"({"path":"/a"})";

TEST(JsonBodyReader, AcceptsOnlyJsonContentTypes) {
    // Accepted are application/json and subtypes with a +json suffix, in any letter case, followed
    // by well-formed parameters. The suffix must come last, which rules out application/json+xml,
    // and needs a name before it, which rules out application/+json. A space before the semicolon,
    // a parameter without a value or an unclosed quote spoils the whole header.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=\"utf-8\"", true},
        {"Application/JSON", true},
        {"application/vnd.example+json", true},
        {"application/vnd.a+b+JSON; v=1", true},
        {std::nullopt, false},
        {"", false},
        {"text/plain", false},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/json+xml", false},
        {"application/+json", false},
        {"application/ json", false},
        {"application/json ; charset=utf-8", false},
        {"application/json; charset", false},
        {"application/json; charset=\"utf-8", false},
        {"application/json; charset=\xC3\xA9", false},
        {"json", false},
    };
    for (const auto& [content_type, accepted] : cases) {
        Fixture f(content_type, BodyRead{BodyRead::Status::ok, std::string(VALID), {}});
        auto rejection = rejection_of(read_json<PathQuery>(f.request));
        if (accepted) {
            // The dereference needs a value, so a nullopt case must stay marked as not accepted;
            // the other branch covers it with value_or.
            EXPECT_EQ(rejection.status, 0u) << *content_type << ": " << rejection.body;
        } else {
            EXPECT_EQ(rejection.status, 415u) << content_type.value_or("(none)");
            EXPECT_EQ(rejection.body, "Expected request with `Content-Type: application/json`");
            EXPECT_EQ(f.body->reads, 0) << "the body is read only after the content type passed";
        }
    }
}

TEST(JsonBodyReader, ReadsUpToTheBodyLimit) {
    auto f = Fixture::json(std::string(VALID));
    EXPECT_EQ(run(read_json<PathQuery>(f.request)).path, "/a");
    EXPECT_EQ(f.body->last_limit, BODY_LIMIT);
    // 200 * 1024 * 1024 bytes, written as a literal because the line above would still pass if the
    // constant changed.
    EXPECT_EQ(BODY_LIMIT, 209'715'200u);
}

TEST(JsonBodyReader, RejectsBodiesThatCannotBeBuffered) {
    Fixture too_large("application/json", BodyRead{BodyRead::Status::too_large, {}, {}});
    auto rejection = rejection_of(read_json<PathQuery>(too_large.request));
    EXPECT_EQ(rejection.status, 413u);
    EXPECT_EQ(rejection.body, "Failed to buffer the request body: length limit exceeded");

    // The third member is the error text of the read. It ends up after the fixed prefix of the
    // rejection, whereas too_large has a fixed text of its own.
    Fixture failed("application/json", BodyRead{BodyRead::Status::failed, {}, "connection reset by peer"});
    rejection = rejection_of(read_json<PathQuery>(failed.request));
    EXPECT_EQ(rejection.status, 400u);
    EXPECT_EQ(rejection.body, "Failed to buffer the request body: connection reset by peer");
}

TEST(JsonBodyReader, PassesParseRejectionsOn) {
    auto empty = Fixture::json("");
    auto rejection = rejection_of(read_json<PathQuery>(empty.request));
    EXPECT_EQ(rejection.status, 400u);
    EXPECT_EQ(rejection.body, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0");
    // Valid JSON that lacks the required path: 422, where text that does not parse gets 400.
    auto misfit = Fixture::json("{}");
    EXPECT_EQ(rejection_of(read_json<PathQuery>(misfit.request)).status, 422u);
}

TEST(OptionalJsonBodyReader, TurnsEveryRejectionIntoAbsence) {
    Fixture without_type(std::nullopt, BodyRead{BodyRead::Status::ok, std::string(VALID), {}});
    Fixture too_large("application/json", BodyRead{BodyRead::Status::too_large, {}, {}});
    Fixture failed("application/json", BodyRead{BodyRead::Status::failed, {}, "reset"});
    auto empty = Fixture::json("");
    auto not_json = Fixture::json("path=/a");
    auto misfit = Fixture::json(R"({"path":1})");
    // One fixture for each way to fail: no content type, two failed reads, an empty body, text
    // that is not JSON, and a path of the wrong type.
    for (auto* f : {&without_type, &too_large, &failed, &empty, &not_json, &misfit})
        EXPECT_EQ(run(read_optional_json<PathQuery>(f->request)).has_value(), false);
    EXPECT_EQ(without_type.body->reads, 0);

    auto valid = Fixture::json(std::string(VALID));
    auto read = run(read_optional_json<PathQuery>(valid.request));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->path, "/a");
}

TEST(RawBodyReader, TakesAnyBodyAsItCame) {
    // The explicit length keeps the NUL and the byte after it. Built from the pointer alone, the
    // string would end after four bytes on both sides and the comparison would prove less.
    Fixture binary("image/png", BodyRead{BodyRead::Status::ok, std::string("\x89PNG\0\xFF", 6), {}});
    EXPECT_EQ(run(read_raw_body(binary.request)), std::string("\x89PNG\0\xFF", 6));
    Fixture untyped(std::nullopt, BodyRead{BodyRead::Status::ok, "", {}});
    EXPECT_EQ(run(read_raw_body(untyped.request)), "");
    // A request without a body source reads as an empty body, not as an error.
    Request bodiless;
    EXPECT_EQ(run(read_raw_body(bodiless)), "");

    Fixture too_large(std::nullopt, BodyRead{BodyRead::Status::too_large, {}, {}});
    auto rejection = rejection_of(read_raw_body(too_large.request));
    EXPECT_EQ(rejection.status, 413u);
    EXPECT_EQ(rejection.body, "Failed to buffer the request body: length limit exceeded");
}

TEST(QueryRequestReader, ReadsTheQueryOfTheTarget) {
    Request request;
    // In a query %2F becomes a slash and a plus becomes a space, and the fragment is not part of
    // the value.
    request.target = "/api/tags?path=%2Fx+y#frag";
    EXPECT_EQ(read_query<PathQuery>(request).path, "/x y");
    request.target = "/api/tags";
    try {
        read_query<PathQuery>(request);
        ADD_FAILURE() << "accepted a query without path";
    } catch (const Rejection& rejection) {
        EXPECT_EQ(rejection.status, 400u);
        EXPECT_EQ(rejection.body, "Failed to deserialize query string: missing field `path`");
    }
}

TEST(PathParamReader, PercentDecodesAndRequiresUtf8) {
    // Unlike in a query, a plus stays a plus here. Malformed escapes such as %zz and %4 are kept
    // as text.
    const std::pair<std::string_view, std::string_view> decoded[] = {
        {"%61ll", "all"},
        {"a%2Fb", "a/b"},
        {"a+b", "a+b"},
        {"%zz%4", "%zz%4"},
        {"caf%C3%A9", "café"},
        {"caf\xC3\xA9", "café"},
        {"a%00b", std::string_view("a\0b", 3)}, // NUL is text here
    };
    for (const auto& [raw, value] : decoded) {
        Request request;
        request.params = {{"id", std::string(raw)}};
        EXPECT_EQ(read_path_param(request, "id"), value) << raw;
    }
    // FF occurs nowhere in UTF-8, escaped or raw; C3 opens a two-byte sequence that ends too
    // early; ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids.
    for (std::string_view raw : {"%FF", "a%C3", "%ED%A0%80", "\xFF"}) {
        Request request;
        request.params = {{"name", std::string(raw)}};
        try {
            read_path_param(request, "name");
            ADD_FAILURE() << raw;
        } catch (const Rejection& rejection) {
            EXPECT_EQ(rejection.status, 400u);
            EXPECT_EQ(rejection.body, "Invalid URL: Invalid UTF-8 in `name`");
        }
    }
}

TEST(Rejection, AnswersInPlainText) {
    auto response = Rejection(415, "Expected request with `Content-Type: application/json`").into_response();
    EXPECT_EQ(response.status, 415u);
    EXPECT_EQ(response.headers, (Headers{{"content-type", "text/plain; charset=utf-8"}}));
    EXPECT_EQ(std::get<std::string>(response.body), "Expected request with `Content-Type: application/json`");
}

} // namespace
} // namespace corvila::http
