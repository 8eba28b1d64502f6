/*
 * Sends HTTP requests to paired devices and turns their answers into local values or AppErrors. A
 * call looks up the device's row, builds a request from it and runs the blocking client through
 * co_blocking. TransportFailure is the signal that ties the layers together: exchange_once throws
 * it when no head came, read_whole lets it through, and with_device_attempts reacts with one
 * rediscovery and a second try. Once a head has arrived, failures travel inside DeviceResponse
 * until device_answer_error reads them. The probe uses the lower layers directly, so it never
 * rediscovers.
 */
#include "peer/device_call.hpp"

#include "db/answered.hpp"
#include "http/readers/form.hpp"
#include "http/status.hpp"
#include "peer/rediscover.hpp"
#include "runtime/co_blocking.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"
#include "util/time.hpp"

namespace corvila::peer {

awaitable<PairedDevice> lookup_paired_device(AppState& state, std::string device_id) {
    auto row = co_await db::with_answered_errors(*state.pool, [&device_id](db::Connection& c) {
        return c.query_optional("SELECT last_ip, last_port, token FROM paired_devices WHERE device_id = ?", device_id);
    });
    if (!row) throw AppError::not_found("device is not paired");
    co_return PairedDevice{row->get<std::string>("last_ip"), row->get<std::int64_t>("last_port"),
                           row->get<std::string>("token")};
}

// Any failure is swallowed because this runs after the device has answered; a database error here
// must not turn that answer into a failed call.
awaitable<void> touch_paired_device(AppState& state, std::string device_id) {
    const auto now = util::now_rfc3339();
    try {
        co_await state.pool->with([&](db::Connection& c) {
            c.execute("UPDATE paired_devices SET last_seen_at = ? WHERE device_id = ?", now, device_id);
        });
    } catch (const std::exception&) {
        // the call itself succeeded
    }
}

http::HttpClient::Exchange device_exchange(const PairedDevice& device, std::string_view path, const QueryPairs& query) {
    const bool v6 = device.ip.find(':') != std::string::npos;
    std::string url = "http://" + (v6 ? "[" + device.ip + "]" : device.ip) + ":" + std::to_string(device.port);
    url += path;
    if (!query.empty()) url += "?" + http::form_encode(query);
    http::HttpClient::Exchange exchange;
    exchange.url = std::move(url);
    exchange.headers = {{"Authorization", "Bearer " + device.token}};
    return exchange;
}

http::HttpResponse exchange_once(const http::HttpClient& client, http::HttpClient::Exchange exchange) {
    bool answered = false;
    // The caller's own hook is moved out first, since the next statement replaces it with a
    // wrapper that calls it. Without a hook the wrapper returns true, so the exchange goes on to
    // the body.
    auto on_head = std::move(exchange.on_head);
    exchange.on_head = [&](const http::HttpResponse& head) {
        answered = true;
        return on_head ? on_head(head) : true;
    };
    try {
        return client.exchange(exchange);
    } catch (const http::HttpClientError& e) {
        // No head was seen, so trying another address makes sense. After a head the device is
        // known to be there, and the client's error goes on unchanged so that nobody retries.
        if (!answered) throw TransportFailure(e.what());
        throw;
    }
}

// `attempt` can run twice, so it must build its request anew each time and not use up what it
// captured. Only TransportFailure leads to the second run; any other exception leaves at once,
// without touching the device.
awaitable<void> with_device_attempts(AppState& state, const std::string& device_id,
                                     const std::function<awaitable<void>(const PairedDevice&)>& attempt) {
    auto device = co_await lookup_paired_device(state, device_id);
    bool answered = true;
    try {
        co_await attempt(device);
    } catch (const TransportFailure&) {
        // C++ forbids co_await inside a catch handler, so the outcome is kept in a flag and the
        // rediscovery runs after the handler. `failure` below carries the second attempt's text
        // out in the same way.
        answered = false;
    }
    if (answered) {
        co_await touch_paired_device(state, device_id);
        co_return;
    }
    const auto found = co_await rediscover_device(state, device_id);
    // Only the address changes; the token from the stored row is used again for the second
    // attempt.
    device.ip = found.ip;
    device.port = found.port;
    std::optional<std::string> failure;
    try {
        co_await attempt(device);
    } catch (const TransportFailure& e) {
        failure = e.what();
    }
    if (failure) throw AppError::internal("device found on the network but didn't respond: " + *failure);
}

namespace {

// Blocking: the whole answer, its body kept.
DeviceResponse read_whole(const http::HttpClient& client, http::HttpClient::Exchange exchange) {
    // The hooks fill this object as the data comes in, so when the body breaks off the status,
    // headers and the part already read are still there.
    DeviceResponse response;
    exchange.on_head = [&](const http::HttpResponse& head) {
        response.status = head.status;
        response.headers = head.headers;
        return true;
    };
    exchange.on_body = [&](const http::HttpResponse&, std::string_view piece) {
        response.body.append(piece);
        return true;
    };
    try {
        exchange_once(client, std::move(exchange));
    } catch (const http::HttpClientError& e) {
        // Reached only for errors after the head. TransportFailure is not an HttpClientError, so
        // it passes this handler and reaches with_device_attempts.
        response.body_error = e.what();
    }
    return response;
}

awaitable<DeviceResponse> whole_answer(AppState& state, std::string device_id, std::string method, std::string path,
                                       QueryPairs query, std::optional<std::string> json_body,
                                       std::optional<std::chrono::milliseconds> timeout) {
    DeviceResponse response;
    // Holding a copy of the shared pointer keeps the client alive while the blocking work uses it.
    const auto client = state.peer.peer_http_client;
    const std::function<awaitable<void>(const PairedDevice&)> attempt =
        [&](const PairedDevice& device) -> awaitable<void> {
        // Built inside the attempt from captured values that are copied, not moved, so a second
        // run at the new address sends the same method, path, query and body.
        auto exchange = device_exchange(device, path, query);
        exchange.method = method;
        // Zero stands for no time-out, which is what an unset `timeout` asks for.
        exchange.timeout = timeout.value_or(std::chrono::milliseconds(0));
        if (json_body) {
            exchange.headers.emplace_back("Content-Type", "application/json");
            exchange.body = *json_body;
        }
        // `run` refers to locals of this coroutine; they stay alive because the coroutine is
        // suspended until the blocking work is done. The exchange is given away here and can't be
        // used afterwards.
        auto run = [&] { return read_whole(*client, std::move(exchange)); };
        response = co_await co_blocking(std::move(run));
    };
    co_await with_device_attempts(state, device_id, attempt);
    co_return response;
}

std::string failed_status_text(int status) {
    return "request to device failed with status " + http::status_text(status);
}

} // namespace

awaitable<DeviceResponse> call_paired_device(AppState& state, std::string device_id, std::string path, QueryPairs query,
                                             std::optional<std::chrono::milliseconds> timeout) {
    std::string method = "GET";
    std::optional<std::string> no_body;
    co_return co_await whole_answer(state, std::move(device_id), std::move(method), std::move(path), std::move(query),
                                    std::move(no_body), timeout);
}

awaitable<DeviceResponse> post_json_to_device(AppState& state, std::string device_id, std::string path,
                                              nlohmann::ordered_json body) {
    std::optional<std::string> text = util::to_json_text(body);
    std::string method = "POST";
    QueryPairs none;
    const std::optional<std::chrono::milliseconds> timeout = DEVICE_CALL_TIMEOUT;
    co_return co_await whole_answer(state, std::move(device_id), std::move(method), std::move(path), std::move(none),
                                    std::move(text), timeout);
}

std::optional<AppError> device_answer_error(const DeviceResponse& response) {
    // Checked before the status, because a cut-off body makes even a 200 answer unusable. It also
    // means that a 404 whose body broke off becomes Internal, not NotFound.
    if (response.body_error) return AppError::internal("bad response from device: " + *response.body_error);
    if (response.status >= 200 && response.status <= 299) return std::nullopt;
    // The device's own "error" string is preferred as the message. A 409 with {"error":"name
    // taken"} becomes a conflict saying "name taken"; a 502 with an HTML page becomes Internal
    // with the status text. JSON without a string under "error" also falls back to the status
    // text.
    std::optional<std::string> error_text;
    try {
        const auto body = nlohmann::json::parse(response.body);
        if (body.is_object() && body.contains("error") && body["error"].is_string())
            error_text = body["error"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
        // not JSON: the status speaks instead
    }
    const std::string message = error_text ? *error_text : failed_status_text(response.status);
    switch (response.status) {
    case 400:
        return AppError::bad_request(message);
    case 401:
    // Both statuses become Forbidden, so a token the device turns down is not reported as a 401 of
    // this side.
    case 403:
        return AppError::forbidden(message);
    case 404:
        return AppError::not_found(message);
    case 409:
        return AppError::conflict(message);
    default:
        return AppError::internal(message);
    }
}

AppError unexpected_device_response(const std::string& detail) {
    return AppError::internal("unexpected response from device: " + detail);
}

// Strict: one element that is not a string rejects the whole list, and text that is not JSON
// throws from the parser. An empty array gives an empty list. The exceptions suit
// read_device_json, which turns them into an AppError.
std::vector<std::string> read_string_list(std::string_view json) {
    const auto value = nlohmann::json::parse(json);
    if (!value.is_array()) throw std::runtime_error("invalid type: expected a sequence");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) throw std::runtime_error("invalid type: expected a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

bool probe_paired_device(const http::HttpClient& client, const PairedDevice& device) {
    auto exchange = device_exchange(device, "/roots", {});
    exchange.timeout = DEVICE_CALL_TIMEOUT;
    // Stays 0 when no head arrives, which falls outside 200 to 299 and so means offline. A device
    // that answers 401 counts as offline too.
    int status = 0;
    exchange.on_head = [&](const http::HttpResponse& head) {
        status = head.status;
        return false; // the body is not wanted
    };
    // The result rests on `status`, not on how the exchange ended, so an exception after a 200
    // head still gives true.
    try {
        exchange_once(client, std::move(exchange));
    } catch (const std::exception&) {
        // stopped after the head, or nothing answered
    }
    return status >= 200 && status <= 299;
}

} // namespace corvila::peer
