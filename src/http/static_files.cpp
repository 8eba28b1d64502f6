#include "http/static_files.hpp"

#include "error/app_error.hpp"
#include "http/mime.hpp"
#include "http/readers/form.hpp"
#include "log/log.hpp"
#include "runtime/co_blocking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

namespace corvila::http {

namespace {

const log::Target LOG{"qx_corvila_lib::http"};

using Seconds = std::chrono::sys_seconds;

// ---- The request path -------------------------------------------------------------

struct RequestedPath {
    std::string relative;     // decoded names joined by "/"; empty for the root
    bool folder_form = false; // the path ended with "/"
};

// One segment, decoded; nullopt unless it is a plain name. A decoded "/" would reach a
// file the segments do not spell, a NUL would cut the name short in the system call, a
// backslash is a separator to some clients, ".." steps out of the folder and "." names
// no file of its own.
std::optional<std::string> decode_name(std::string_view raw) {
    std::string name;
    name.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            if (i + 2 >= raw.size()) return std::nullopt;
            const int high = hex_value(raw[i + 1]), low = hex_value(raw[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
        name += c;
    }
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// Empty segments are refused too: "//host" would otherwise redirect to "//host/", a
// link to another site.
std::optional<RequestedPath> requested_path(std::string_view raw) {
    if (!raw.starts_with('/')) return std::nullopt;
    raw.remove_prefix(1);
    RequestedPath wanted;
    if (raw.empty()) {
        wanted.folder_form = true;
        return wanted;
    }
    wanted.folder_form = raw.ends_with('/');
    if (wanted.folder_form) raw.remove_suffix(1);
    for (;;) {
        const auto slash = raw.find('/');
        auto name = decode_name(raw.substr(0, slash));
        if (!name) return std::nullopt;
        if (!wanted.relative.empty()) wanted.relative += '/';
        wanted.relative += *name;
        if (slash == std::string_view::npos) return wanted;
        raw.remove_prefix(slash + 1);
    }
}

// ---- HTTP dates -------------------------------------------------------------------

constexpr std::array<std::string_view, 7> SHORT_DAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> LONG_DAYS{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string format_http_date(Seconds t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", SHORT_DAYS[weekday{day}.c_encoding()],
                       unsigned(ymd.day()), MONTHS[unsigned(ymd.month()) - 1], int(ymd.year()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

class DateReader {
public:
    explicit DateReader(std::string_view text) : rest_(text) {}

    bool literal(std::string_view text) {
        if (!rest_.starts_with(text)) return false;
        rest_.remove_prefix(text.size());
        return true;
    }
    // Exactly `count` digits.
    bool number(std::size_t count, int& out) {
        if (rest_.size() < count) return false;
        out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (rest_[i] < '0' || rest_[i] > '9') return false;
            out = out * 10 + (rest_[i] - '0');
        }
        rest_.remove_prefix(count);
        return true;
    }
    template <std::size_t N> bool one_of(const std::array<std::string_view, N>& names, int& index) {
        for (std::size_t i = 0; i < N; ++i)
            if (literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        return false;
    }
    bool time(int& h, int& m, int& s) {
        return number(2, h) && literal(":") && number(2, m) && literal(":") && number(2, s);
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// A two-digit year is the nearest one that is not more than 50 years ahead.
int full_year(int two_digits) {
    using namespace std::chrono;
    const int now = int(year_month_day{floor<days>(system_clock::now())}.year());
    const int year = now - now % 100 + two_digits;
    return year > now + 50 ? year - 100 : year;
}

// The three forms HTTP lets a client send; nullopt for anything else.
std::optional<Seconds> parse_http_date(std::string_view text) {
    int weekday = 0, d = 0, month = 0, y = 0, h = 0, m = 0, s = 0;
    bool read = false;
    if (DateReader r(text); r.one_of(SHORT_DAYS, weekday) && r.literal(", ") && r.number(2, d) && r.literal(" ") &&
                            r.one_of(MONTHS, month) && r.literal(" ") && r.number(4, y) && r.literal(" ") &&
                            r.time(h, m, s) && r.literal(" GMT") && r.done()) {
        read = true;
    } else if (DateReader r(text); r.one_of(LONG_DAYS, weekday) && r.literal(", ") && r.number(2, d) &&
                                   r.literal("-") && r.one_of(MONTHS, month) && r.literal("-") && r.number(2, y) &&
                                   r.literal(" ") && r.time(h, m, s) && r.literal(" GMT") && r.done()) {
        y = full_year(y);
        read = true;
    } else if (DateReader r(text); r.one_of(SHORT_DAYS, weekday) && r.literal(" ") && r.one_of(MONTHS, month) &&
                                   r.literal(" ") && (r.literal(" ") ? r.number(1, d) : r.number(2, d)) &&
                                   r.literal(" ") && r.time(h, m, s) && r.literal(" ") && r.number(4, y) && r.done()) {
        read = true;
    }
    using namespace std::chrono;
    const year_month_day date{year{y}, std::chrono::month{unsigned(month + 1)}, day{unsigned(d)}};
    if (!read || !date.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
    return sys_days{date} + hours{h} + minutes{m} + seconds{s};
}

// ---- Request fields ---------------------------------------------------------------

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool has_field(const Request& request, std::string_view name) { return request.header(name).has_value(); }

// The value of a field that may appear once; nullopt when absent or repeated.
std::optional<std::string_view> single_field(const Request& request, std::string_view name) {
    std::optional<std::string_view> value;
    for (const auto& [n, v] : request.headers) {
        if (!iequals(n, name)) continue;
        if (value) return std::nullopt;
        value = v;
    }
    return value;
}

std::optional<Seconds> date_field(const Request& request, std::string_view name) {
    auto value = single_field(request, name);
    return value ? parse_http_date(trim(*value)) : std::nullopt;
}

// Whether an If-Match or If-None-Match list matches. These answers carry no entity
// tag, so only "*" (any current file) can.
bool matches_any_tag(const Request& request, std::string_view name) {
    for (const auto& [n, v] : request.headers)
        if (iequals(n, name) && trim(v) == "*") return true;
    return false;
}

// ---- Preconditions and ranges -----------------------------------------------------

// 412 or 304 when the request's conditions stop it, in the order HTTP evaluates them.
std::optional<unsigned> precondition_status(const Request& request, Seconds modified) {
    if (has_field(request, "if-match")) {
        if (!matches_any_tag(request, "if-match")) return 412;
    } else if (auto since = date_field(request, "if-unmodified-since"); since && modified > *since) {
        return 412;
    }
    if (has_field(request, "if-none-match")) {
        if (matches_any_tag(request, "if-none-match")) return 304;
    } else if (auto since = date_field(request, "if-modified-since"); since && modified <= *since) {
        return 304;
    }
    return std::nullopt;
}

struct RangeAsk {
    enum class Kind { whole, one, unsatisfiable, several };
    Kind kind = Kind::whole;
    std::uint64_t first = 0, last = 0; // inclusive, for Kind::one
};

// Digits only, at least one; a value past 64 bits stays at the maximum, which is past
// any file's end.
bool read_position(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        out = out > (MAX - digit) / 10 ? MAX : out * 10 + digit;
    }
    return true;
}

// One range-spec: "a-b", "a-" or "-n" (then `suffix`, with n in `last`).
bool read_spec(std::string_view spec, bool& suffix, std::uint64_t& first, std::uint64_t& last) {
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return false;
    suffix = dash == 0;
    first = 0;
    last = std::numeric_limits<std::uint64_t>::max();
    if (suffix) return read_position(spec.substr(1), last);
    if (!read_position(spec.substr(0, dash), first)) return false;
    if (dash + 1 < spec.size() && !read_position(spec.substr(dash + 1), last)) return false;
    return first <= last;
}

// A Range value against a file of `size` bytes. A value that does not parse, or names
// another unit, asks for the whole file.
RangeAsk parse_range(std::string_view value, std::uint64_t size) {
    constexpr std::string_view UNIT = "bytes=";
    if (value.size() < UNIT.size() || !iequals(value.substr(0, UNIT.size()), UNIT)) return {};
    value.remove_prefix(UNIT.size());

    int count = 0;
    bool suffix = false;
    std::uint64_t first = 0, last = 0;
    for (;;) {
        const auto comma = value.find(',');
        // Empty list elements count for nothing, as in any HTTP list.
        if (const auto spec = trim(value.substr(0, comma)); !spec.empty()) {
            if (!read_spec(spec, suffix, first, last)) return {};
            ++count;
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (count == 0) return {};
    if (count > 1) return {RangeAsk::Kind::several};

    if (suffix) { // the last `last` bytes, or all of a shorter file
        if (last == 0 || size == 0) return {RangeAsk::Kind::unsatisfiable};
        return {RangeAsk::Kind::one, size - std::min(last, size), size - 1};
    }
    if (first >= size) return {RangeAsk::Kind::unsatisfiable};
    return {RangeAsk::Kind::one, first, std::min(last, size - 1)};
}

// If-Range holds when absent, or when it is exactly the file's modification date; an
// entity tag never matches since none is sent.
bool if_range_holds(const Request& request, Seconds modified) {
    if (!has_field(request, "if-range")) return true;
    auto date = date_field(request, "if-range");
    return date && *date == modified;
}

// ---- Opening ----------------------------------------------------------------------

struct Lookup {
    enum class Kind { file, folder, missing, failed };
    Kind kind = Kind::missing;
    std::shared_ptr<const OpenFile> file;
    struct stat info {};
    int error = 0; // for Kind::failed
};

// What a client may ask for and not find: the file's absence, a path through a file,
// no permission, a name too long, or a device or socket that cannot be opened.
bool is_absence(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENAMETOOLONG:
    case ENXIO:
        return true;
    default:
        return false;
    }
}

Lookup lookup_error(int error) {
    Lookup miss;
    if (!is_absence(error)) {
        miss.kind = Lookup::Kind::failed;
        miss.error = error;
    }
    return miss;
}

// O_NONBLOCK keeps a FIFO without a writer from holding the pool thread; for regular
// files it changes nothing.
Lookup open_at(int folder, const char* path) {
    const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return lookup_error(errno);
    Lookup found;
    found.file = std::make_shared<const OpenFile>(fd);
    if (::fstat(fd, &found.info) != 0) return lookup_error(errno);
    found.kind = S_ISDIR(found.info.st_mode)   ? Lookup::Kind::folder
                 : S_ISREG(found.info.st_mode) ? Lookup::Kind::file
                                               : Lookup::Kind::missing;
    return found;
}

// On the blocking pool. A folder asked for with its "/" gives its index.html; without
// it, the folder itself.
Lookup look_up(const std::filesystem::path& path, bool folder_form) {
    Lookup found = open_at(AT_FDCWD, path.c_str());
    if (found.kind == Lookup::Kind::file && folder_form) return {};
    if (found.kind != Lookup::Kind::folder || !folder_form) return found;
    Lookup index = open_at(found.file->fd(), "index.html");
    return index.kind == Lookup::Kind::folder ? Lookup{} : index;
}

// ---- Answers ----------------------------------------------------------------------

Response answer_file(const Request& request, const Lookup& found, std::string_view name) {
    if (found.kind == Lookup::Kind::failed) {
        LOG.error("Failed to read file error={}", os_error_text(found.error));
        return Response::empty(500);
    }
    if (found.kind != Lookup::Kind::file) return Response::empty(404);

    const Seconds modified{std::chrono::seconds{found.info.st_mtim.tv_sec}};
    const auto size = static_cast<std::uint64_t>(found.info.st_size);
    const std::string last_modified = format_http_date(modified);

    if (auto status = precondition_status(request, modified)) {
        Response stopped = Response::empty(*status);
        if (*status == 304) stopped.add_header("last-modified", last_modified);
        return stopped;
    }

    RangeAsk ask;
    if (auto range = single_field(request, "range"); range && if_range_holds(request, modified))
        ask = parse_range(*range, size);

    const std::string unsatisfied = fmt::format("bytes */{}", size);
    Response answer;
    switch (ask.kind) {
    case RangeAsk::Kind::several:
        answer = Response::text(416, "Cannot serve multipart range requests");
        answer.add_header("content-range", unsatisfied);
        return answer;
    case RangeAsk::Kind::unsatisfiable:
        answer = Response::empty(416);
        answer.add_header("content-range", unsatisfied);
        return answer;
    case RangeAsk::Kind::one:
        answer.status = 206;
        answer.add_header("content-range", fmt::format("bytes {}-{}/{}", ask.first, ask.last, size));
        answer.body = FileRange{found.file, ask.first, ask.last - ask.first + 1};
        break;
    case RangeAsk::Kind::whole:
        answer.body = FileRange{found.file, 0, size};
        break;
    }
    answer.add_header("content-type", std::string(content_type_for(name)));
    answer.add_header("accept-ranges", "bytes");
    answer.add_header("last-modified", last_modified);
    return answer;
}

// The same path with "/" added; the query, when there was one, kept.
Response redirect_to_folder(const Request& request) {
    std::string location(request.path());
    location += '/';
    if (request.target.find('?') != std::string::npos) {
        location += '?';
        location += request.query();
    }
    Response answer = Response::empty(307);
    answer.add_header("location", std::move(location));
    return answer;
}

awaitable<Response> static_answer(const Request& request, const std::filesystem::path& root) {
    if (request.method != "GET" && request.method != "HEAD") {
        Response refused = Response::empty(405);
        refused.add_header("allow", "GET,HEAD");
        co_return refused;
    }
    const auto wanted = requested_path(request.path());
    if (!wanted) co_return Response::empty(404);
    const std::filesystem::path path = wanted->relative.empty() ? root : root / wanted->relative;
    const Lookup found = co_await co_blocking([&] { return look_up(path, wanted->folder_form); });
    if (found.kind == Lookup::Kind::folder) co_return redirect_to_folder(request);
    co_return answer_file(request, found,
                          wanted->folder_form ? std::string_view("index.html") : std::string_view(wanted->relative));
}

} // namespace

awaitable<Response> serve_static(const Request& request, const std::filesystem::path& root) {
    Response answer = co_await static_answer(request, root);
    answer.from_static = true;
    co_return answer;
}

awaitable<Response> serve_file(const Request& request, const std::filesystem::path& file) {
    const Lookup found = co_await co_blocking([&] { return look_up(file, false); });
    if (found.kind == Lookup::Kind::folder) co_return Response::empty(404);
    co_return answer_file(request, found, file.filename().native());
}

} // namespace corvila::http
