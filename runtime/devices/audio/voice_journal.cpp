/*
 * Keeps an undo log of voices in frame order: recording appends a copy at the back, undo pops from
 * the back, and commit drops from the front. The set of addresses lets the first change in a frame
 * take the copy, so it holds the voice as it was before that frame's changes.
 */
#include "runtime/devices/audio/voice_journal.h"

#include <deque>
#include <unordered_set>

#include "runtime/kernel/journal.h"

namespace dsound {

namespace {

std::deque<JournalEntry>& Entries() {
    static auto* entries = new std::deque<JournalEntry>;
    return *entries;
}

std::unordered_set<uint32_t>& JournaledThisFrame() {
    static auto* set = new std::unordered_set<uint32_t>;
    return *set;
}

} // namespace

void JournalVoice(uint32_t address) {
    if (!journal::IsJournalThread()) {
        return;
    }
    // Marked before the thread test, so a voice skipped below is not looked at again this frame.
    if (!JournaledThisFrame().insert(address).second) {
        return;
    }
    const Voice* voice = FindVoice(address);
    if (voice == nullptr) {
        JournalEntry entry;
        entry.frame = journal::CurrentFrame();
        entry.address = address;
        entry.existed = 0;
        Entries().push_back(std::move(entry));
        return;
    }
    const uint32_t self = CurrentThreadId();
    if (voice->shared || (voice->firstThread != 0 && voice->firstThread != self)) {
        return;
    }
    Entries().push_back({journal::CurrentFrame(), address, 1, *voice});
}

void JournalOnFrame() {
    Guard lock(Lock());
    JournaledThisFrame().clear();
}

void JournalUndo(uint32_t frame) {
    Guard lock(Lock());
    auto& entries = Entries();
    // Newest first: with entries of frames 5, 6 and 7, undoing to 6 restores 7, then 6, and keeps
    // 5, so the oldest copy of an address is written last.
    while (!entries.empty() && entries.back().frame >= frame) {
        JournalEntry& entry = entries.back();
        if (entry.existed) {
            Voice& voice = FindOrCreateVoice(entry.address);
            voice = std::move(entry.snapshot);
            voice.ForgetDecodedBlocks();
        } else {
            EraseVoice(entry.address);
        }
        entries.pop_back();
    }
    JournaledThisFrame().clear();
}

void JournalCommit(uint32_t frame) {
    Guard lock(Lock());
    auto& entries = Entries();
    // An entry of `frame` itself stays, so that frame can still be undone.
    while (!entries.empty() && entries.front().frame < frame) {
        entries.pop_front();
    }
}

void JournalReset() {
    Guard lock(Lock());
    Entries().clear();
    JournaledThisFrame().clear();
}

void RegisterJournal() {
    journal::Register({.onFrame = JournalOnFrame,
                       .undo = JournalUndo,
                       .commit = JournalCommit,
                       .reset = JournalReset});
}

size_t JournalSize() {
    Guard lock(Lock());
    return Entries().size();
}

} // namespace dsound
