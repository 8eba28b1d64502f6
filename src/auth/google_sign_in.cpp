/*
 * Carries one browser sign-in across separate requests through a map in AppState keyed by nonce.
 * begin_google_sign_in stores a Pending attempt and puts its nonce into the return address,
 * complete_google_sign_in replaces that entry with a Done or Failed one, and poll_google_sign_in
 * reports the state and removes a finished entry. The map is touched only inside `with`, not
 * across a co_await, so values needed later are copied out first.
 */
#include "auth/google_sign_in.hpp"

#include "auth/cloud_sign_in.hpp"
#include "auth/random_text.hpp"
#include "cloud/client.hpp"
#include "cloud/google.hpp"
#include "error/app_error.hpp"
#include "state/app_state.hpp"

namespace corvila::auth {

namespace {

using Json = nlohmann::ordered_json;
using Attempts = std::map<std::string, std::shared_ptr<GoogleSignInAttempt>>;

// In this order, so that no "&" written by a later step is replaced again.
std::string escape_html(std::string_view text) {
    // One pass over the input, and the output is not read back: a<b gives a&lt;b, and the & just
    // written stays as it is.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A relayed error holds the service's own JSON body, so its string "error" is preferred:
// {"error":"code expired"} gives "code expired". A body of another shape gives the fixed text, and
// other kinds use their own message.
std::string failure_message(const AppError& e) {
    if (e.kind() != AppError::Kind::Relayed) return e.message();
    const Json& body = e.relayed_body();
    if (body.is_object()) {
        auto it = body.find("error");
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return "sign-in failed";
}

} // namespace

std::string render_sign_in_page(std::string_view heading, std::string_view message) {
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvila</title></head>"
                       "<body style=\"font-family:-apple-system,system-ui,sans-serif;display:flex;align-items:center;"
                       "justify-content:center;height:90vh;color:#1f2933\"><div style=\"text-align:center\"><h2>";
    // Nothing is escaped on the way in, so text that is not fixed has to pass through escape_html
    // before the call, as the failure message does below.
    page += heading;
    page += "</h2><p>";
    page += message;
    page += "</p></div></body></html>";
    return page;
}

GoogleSignInStart begin_google_sign_in(AppState& state, std::optional<std::int64_t> remember_days) {
    // Read before the map is touched, because this throws when no cloud is configured and no
    // attempt may be left behind then.
    const std::string base = cloud::cloud_base(state);
    GoogleSignInStart start{.nonce = random_alphanumeric(24), .url = {}};
    auto attempt =
        std::make_shared<GoogleSignInAttempt>(GoogleSignInAttempt{GoogleSignInAttempt::Pending{remember_days}});
    // The nonce is copied as the key, so `start` still holds it for the URL and for the caller,
    // who polls with it.
    state.google_sign_ins.with([&](Attempts& attempts) { attempts[start.nonce] = std::move(attempt); });
    start.url = cloud::google_start_url(base, std::string(GOOGLE_RETURN_ADDRESS) + start.nonce);
    return start;
}

awaitable<std::string> complete_google_sign_in(AppState& state, std::string nonce, std::optional<std::string> token,
                                               std::optional<std::string> error) {
    // Gives a copy of the Pending data, as the entry may change while the sign-in below is
    // suspended. An unknown nonce and an attempt that is already finished both give nullopt, so a
    // reloaded return page does not sign in twice once the first has ended.
    const auto pending = state.google_sign_ins.with([&](const Attempts& attempts) {
        std::optional<GoogleSignInAttempt::Pending> found;
        if (auto it = attempts.find(nonce); it != attempts.end())
            if (auto* p = std::get_if<GoogleSignInAttempt::Pending>(&it->second->outcome)) found = *p;
        return found;
    });
    if (!pending) co_return render_sign_in_page("Sign-in expired", "Start the Google sign-in again from Corvila.");

    // A new object rather than a change to the stored one: until it is swapped in, a poll still
    // answers "pending". It starts as Pending, the variant's first alternative, and each branch
    // below sets the real outcome.
    auto finished = std::make_shared<GoogleSignInAttempt>();
    if (token) {
        const Json answer{{"token", *token}};
        try {
            // Named first: g++ 12 mishandles temporaries inside a co_await expression.
            std::optional<std::string> no_password;
            LoginResponse signed_in =
                co_await complete_cloud_sign_in(state, answer, std::move(no_password), pending->remember_days);
            finished->outcome = GoogleSignInAttempt::Done{std::move(signed_in)};
        } catch (const AppError& e) {
            // Kept as an outcome instead of thrown on, so that the browser page and the poll both
            // show the same message.
            finished->outcome = GoogleSignInAttempt::Failed{failure_message(e)};
        }
    } else {
        finished->outcome = GoogleSignInAttempt::Failed{error ? *error : "Google sign-in failed"};
    }
    // The page has to be built before the map takes `finished`, since `failed` points into that
    // object and the move empties the pointer.
    std::string page;
    if (const auto* failed = std::get_if<GoogleSignInAttempt::Failed>(&finished->outcome))
        page = render_sign_in_page("Sign-in failed", escape_html(failed->message));
    else
        page = render_sign_in_page("You're signed in", "You can close this tab and return to Corvila.");
    state.google_sign_ins.with([&](Attempts& attempts) { attempts[nonce] = std::move(finished); });
    co_return page;
}

Json poll_google_sign_in(AppState& state, const std::string& nonce) {
    return state.google_sign_ins.with([&](Attempts& attempts) {
        auto it = attempts.find(nonce);
        if (it == attempts.end()) throw AppError::not_found("unknown sign-in attempt");
        // A copy of the shared pointer, which keeps the outcome alive after the entry is erased
        // below.
        const auto attempt = it->second;
        if (std::holds_alternative<GoogleSignInAttempt::Pending>(attempt->outcome)) return Json{{"status", "pending"}};
        // A finished outcome is handed out once: the next poll with this nonce gets NotFound.
        attempts.erase(it);
        if (const auto* done = std::get_if<GoogleSignInAttempt::Done>(&attempt->outcome))
            return Json{{"status", "done"}, {"token", done->answer.token}, {"username", done->answer.username}};
        return Json{{"status", "error"}, {"error", std::get<GoogleSignInAttempt::Failed>(attempt->outcome).message}};
    });
}

} // namespace corvila::auth
