/*
 * Turns another device's pairing request into a question for the user, and the answer into a
 * stored device. handle_pair_request parks a one-shot sender in pending_pairings under a fresh id,
 * emits an event carrying that id and suspends. respond_to_pairing_request takes the sender out by
 * the same id and sends the answer through it, which resumes the wait. An approval then writes the
 * device to paired_devices. The name slot filled by set_peer_owner is read at the moment an
 * approved outcome is built.
 */
#include "peer/pairing.hpp"

#include "db/error.hpp"
#include "error/app_error.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace corvila::peer {

namespace {

using Kind = PairingOutcome::Kind;

// A database error counts as not known.
awaitable<bool> is_known(db::Pool& pool, const std::string& device_id) {
    try {
        co_return co_await pool.with([&device_id](db::Connection& c) {
            return c.query_one("SELECT EXISTS(SELECT 1 FROM paired_devices WHERE device_id = ?)", device_id)
                .get<bool>(0);
        });
    } catch (const db::Error&) {
        // With false, a later approval goes straight to the insert and tries no update.
        co_return false;
    }
}

// Both times get `now`, so a new row starts with paired_at equal to last_seen_at. The update in
// store_device leaves paired_at out, which is how a refresh keeps the first pairing time.
void insert_device(db::Connection& c, const PairRequest& r, const std::string& ip, const std::string& now) {
    c.execute("INSERT INTO paired_devices (device_id, device_name, last_ip, last_port, token, paired_at, "
              "last_seen_at, remote_username)\n                 VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              r.device_id, r.device_name, ip, r.peer_port, r.token, now, now, r.username);
}

// A device known before the wait is refreshed; if its row went meanwhile it is stored
// anew, so an approval never answers success with nothing stored.
void store_device(db::Connection& c, const PairRequest& r, const std::string& ip, bool known) {
    const auto now = util::now_rfc3339();
    // For an unknown device && skips the update altogether. For a known one the number of changed
    // rows decides: 1 returns, 0 falls through to the insert.
    if (known && c.execute("UPDATE paired_devices SET device_name = ?, last_ip = ?, last_port = ?, token = ?, "
                           "last_seen_at = ?, remote_username = ? WHERE device_id = ?",
                           r.device_name, ip, r.peer_port, r.token, now, r.username, r.device_id) > 0)
        return;
    insert_device(c, r, ip, now);
}

// The lambda returns by value, so the name is copied inside `with` and no reference to the shared
// slot leaves it.
std::optional<std::string> owner_username(AppState& state) {
    return state.peer.peer_owner_username.with([](const std::optional<std::string>& name) { return name; });
}

// {"request_id", "device_id", "device_name", "ip"}
std::string request_payload(const std::string& request_id, const PairRequest& r, const std::string& ip) {
    return util::to_json_text(
        {{"request_id", request_id}, {"device_id", r.device_id}, {"device_name", r.device_name}, {"ip", ip}});
}

// Takes the request's sender out of the map; dropping it closes the request.
std::optional<OneshotSender<bool>> take_pending(AppState& state, const std::string& request_id) {
    std::optional<OneshotSender<bool>> sender;
    state.peer.pending_pairings.with([&](auto& pending) {
        auto it = pending.find(request_id);
        if (it == pending.end()) return;
        // Moved out before the erase, which destroys the map's own element. An id already taken,
        // or never added, leaves `sender` empty.
        sender.emplace(std::move(it->second));
        pending.erase(it);
    });
    return sender;
}

} // namespace

awaitable<PairingOutcome> handle_pair_request(std::shared_ptr<AppState> state, std::string ip, PairRequest request) {
    const bool known = co_await is_known(*state->pool, request.device_id);
    // Without a ready window nobody could see the question, so the request fails at once instead
    // of using up pairing_wait.
    if (!state->window_events || !state->window_events->ready()) co_return PairingOutcome{Kind::failed, {}};

    const std::string request_id = util::new_uuid_v4();
    auto channel = make_oneshot<bool>();
    // Registered before the event goes out, so even an immediate answer finds its sender.
    state->peer.pending_pairings.with([&](auto& pending) { pending.emplace(request_id, std::move(channel.first)); });
    try {
        state->window_events->emit(PAIRING_REQUEST_EVENT, request_payload(request_id, request, ip));
    } catch (const std::exception&) {
        // The general clean-up after the wait is not reached on this path, so the entry has to go
        // here.
        take_pending(*state, request_id);
        co_return PairingOutcome{Kind::failed, {}};
    }

    auto answer = co_await channel.second.receive_for(state->peer.options.pairing_wait);
    // After an answer the entry is already gone and this finds nothing. After a time-out it
    // removes the entry, so a late answer gets false from respond_to_pairing_request.
    take_pending(*state, request_id);
    if (std::holds_alternative<OneshotTimedOut>(answer)) co_return PairingOutcome{Kind::expired, {}};
    // A channel closed without an answer counts as a refusal. std::get is reached only once the
    // other two alternatives are ruled out, as it would throw on them.
    if (std::holds_alternative<OneshotClosed>(answer) || !std::get<bool>(answer))
        co_return PairingOutcome{Kind::denied, {}};

    try {
        // The captured references stay valid because this coroutine's frame, which owns all three,
        // is suspended until the call is done.
        co_await state->pool->with([&request, &ip, &known](db::Connection& c) { store_device(c, request, ip, known); });
    } catch (const db::Error&) {
        co_return PairingOutcome{Kind::failed, {}};
    }
    co_return PairingOutcome{Kind::approved, owner_username(*state)};
}

bool respond_to_pairing_request(AppState& state, const std::string& request_id, bool approve) {
    auto sender = take_pending(state, request_id);
    if (!sender) return false;
    sender->send(approve); // a request that just gave up discards it
    return true;
}

awaitable<std::string> set_peer_owner(AppState& state, const std::string& user_id) {
    std::string username;
    try {
        username = co_await state.pool->with([&user_id](db::Connection& c) {
            return c.query_one("SELECT username FROM users WHERE id = ?", user_id).get<std::string>("username");
        });
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
    // A database error has already left through the throw above, so the slot then keeps its former
    // name.
    state.peer.peer_owner_username.with([&](std::optional<std::string>& slot) { slot = username; });
    co_return username;
}

} // namespace corvila::peer
