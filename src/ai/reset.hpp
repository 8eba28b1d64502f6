#pragma once
// Removes everything the AI features produced: people, faces and their crops, the AI's
// tags, category filings no file carries any more, and the scan queue. The switches,
// the scan locations, the models and the manual tags stay.
#include "db/pool.hpp"
#include "http/readers/describe.hpp"
#include "runtime/asio.hpp"
#include "state/ai_state.hpp"

#include <cstdint>

namespace corvila::ai {

// What there was before the reset.
struct AiResetCounts {
    std::int64_t faces_deleted = 0;
    std::int64_t people_deleted = 0;
    std::int64_t tags_deleted = 0;
};

// The counts, then the deletes one after another without a transaction: the first
// failure ends it (Internal) with the earlier ones done and the crops folder untouched.
// The crops folder is then removed (a link in its place as a link) and made again, 0700;
// failures there are ignored. The worker is not woken.
awaitable<AiResetCounts> reset_ai_data(db::Pool& pool, const AiState& ai);

} // namespace corvila::ai

namespace corvila::http {

template <> struct Describe<ai::AiResetCounts> {
    static constexpr std::string_view name = "AiResetCounts";
    static constexpr auto fields = std::make_tuple(field("faces_deleted", &ai::AiResetCounts::faces_deleted),
                                                   field("people_deleted", &ai::AiResetCounts::people_deleted),
                                                   field("tags_deleted", &ai::AiResetCounts::tags_deleted));
};

} // namespace corvila::http
