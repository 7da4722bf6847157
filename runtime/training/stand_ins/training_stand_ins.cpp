/*
 * Keeps the two player names and the two rank strings in process memory, as two separate pairs
 * that the setters fill and the getters copy out.
 */
#include "runtime/training/training_features.h"

#include <mutex>

namespace {

// One lock covers both strings, so a reader gets two values from the same set call, not a mix of
// old and new.
struct Pair {
    std::mutex lock;
    std::string first;
    std::string second;
    void set(const std::string& a, const std::string& b) {
        std::lock_guard guard(lock);
        first = a;
        second = b;
    }
    void get(std::string& a, std::string& b) {
        std::lock_guard guard(lock);
        a = first;
        b = second;
    }
};

Pair& names() {
    static Pair value;
    return value;
}

Pair& badges() {
    static Pair value;
    return value;
}

} // namespace

namespace overlay {

void SetPlayerNames(const std::string& p1, const std::string& p2) {
    names().set(p1, p2);
}

void GetPlayerNames(std::string& p1, std::string& p2) {
    names().get(p1, p2);
}

} // namespace overlay

namespace ranks {

void SetRanks(const std::string& p1, const std::string& p2) {
    badges().set(p1, p2);
}

void GetRanks(std::string& p1, std::string& p2) {
    badges().get(p1, p2);
}

} // namespace ranks
