#pragma once
// A migrated data.db with an AI state over temporary folders, for the queue, the worker
// and the AI data operations.
#include "ai/init_state.hpp"
#include "db/db_test_support.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace corvila::test {

class AiQueueTest : public MigratedDb {
protected:
    void SetUp() override {
        MigratedDb::SetUp();
        auto config = ai::default_ai_config();
        config.system_runtimes.clear();
        ai_state = ai::make_ai_state(dir / "ai_models", dir / "face_crops", config);
    }

    void set_switches(bool enabled, bool faces, bool tagging) {
        with([&](db::Connection& c) {
            c.execute("UPDATE ai_settings SET enabled = ?, face_recognition_enabled = ?, image_tagging_enabled = ?",
                      enabled, faces, tagging);
        });
    }

    // Every row of `sql`, its columns as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        return with([&](db::Connection& c) {
            std::vector<std::vector<std::string>> out;
            for (const auto& row : c.query(sql)) {
                std::vector<std::string> cells;
                for (std::size_t i = 0; i < row.size(); ++i) {
                    const auto& v = row.value(i);
                    if (auto* s = std::get_if<std::string>(&v))
                        cells.push_back(*s);
                    else if (auto* n = std::get_if<std::int64_t>(&v))
                        cells.push_back(std::to_string(*n));
                    else if (auto* d = std::get_if<double>(&v))
                        cells.push_back(std::to_string(*d));
                    else
                        cells.push_back("NULL");
                }
                out.push_back(std::move(cells));
            }
            return out;
        });
    }

    // Whether a wake-up is waiting for the worker; takes it.
    bool woken() { return io.run(ai_state.worker_wakeup->wait_for(std::chrono::milliseconds(0))); }

    ai::AiState ai_state;
};

} // namespace corvila::test
