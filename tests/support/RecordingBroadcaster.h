#pragma once
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ipc/IPCBroadcasting.h"

namespace orb {

// Stands in for the socket server: keeps every line handed to it.
class RecordingBroadcaster final : public IPCBroadcasting {
public:
    void broadcast(std::string line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Every line read as JSON, without its line feed; a line that does not
    // parse becomes a JSON null, so that a test sees it.
    std::vector<nlohmann::json> messages() const {
        std::vector<nlohmann::json> out;
        for (const auto& line : lines()) {
            std::string body = line;
            if (!body.empty() && body.back() == '\n') body.pop_back();
            out.push_back(nlohmann::json::parse(body, nullptr, false));
            if (out.back().is_discarded()) out.back() = nullptr;
        }
        return out;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace orb
