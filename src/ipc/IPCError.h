#pragma once
#include <exception>
#include <string>

namespace orb {

// The three ways IPCServer::start() fails. They carry no text of their own;
// what() is the generic description, naming the type and the case's number.
class IPCError : public std::exception {
public:
    enum Case { socketCreationFailed, bindFailed, listenFailed };

    explicit IPCError(Case c);
    Case errorCase() const noexcept { return case_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const IPCError& other) const noexcept { return case_ == other.case_; }

private:
    Case case_;
    std::string description_;
};

}  // namespace orb
