// The render thread: replays submitted batches in order on the inner backend.

#include <cstring>

#include "runtime/gpu/threaded_batch.h"

namespace gpu {

namespace {

// The inner backend reads these from the batch's data area; null when the command has none.
template <class T>
const T* Payload(const Threaded::Batch& batch, const Threaded::Command& command) {
    // A size of 0 has to give null: the offset alone could point at bytes of another command or at
    // the end of the data.
    if (command.dataSize == 0) {
        return nullptr;
    }
    return reinterpret_cast<const T*>(batch.data.data() + command.dataOffset);
}

} // namespace

void Threaded::Core::RenderThreadMain() {
    for (;;) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock lock(queueLock);
            workSignal.wait(lock, [&] { return !queue.empty() || stopping; });
            // Stopping alone does not end the loop: batches still queued are replayed first, and
            // the thread leaves only on an empty queue or once abandoned.
            if (queue.empty() || abandoned.load()) {
                exited = true;
                doneSignal.notify_all();
                return;
            }
            // Taking the batch out moves its ownership here, so the lock can be dropped for the
            // replay and more batches can be queued meanwhile.
            batch = std::move(queue.front());
            queue.pop_front();
        }
        // Has to precede Replay, because OnReleased reads this number from inside the inner
        // Present.
        replaying.store(batch->sequence);
        Replay(*batch);
        const uint64_t number = batch->sequence;
        // The vectors keep their capacity for the next recording; clearing the shader lists drops
        // this batch's references before it becomes free.
        batch->commands.clear();
        batch->data.clear();
        batch->vertexShaders.clear();
        batch->pixelShaders.clear();
        {
            std::lock_guard lock(queueLock);
            freeBatches.push_back(std::move(batch));
            // OnReleased may already have stored this number during Present, and the value must
            // not go backwards. Completed follows only now: while batch 7 presents, released can
            // be 7 with completed still at 6.
            if (releasedSequence.load() < number) {
                releasedSequence.store(number);
            }
            completedSequence.store(number);
        }
        doneSignal.notify_all();
    }
}

void Threaded::Core::Replay(Batch& batch) {
    for (const Command& c : batch.commands) {
        // Checked per command, so an abandoned thread drops the rest of a long batch instead of
        // playing it to the end.
        if (abandoned.load(std::memory_order_relaxed)) {
            return;
        }
        switch (c.kind) {
        case COMMAND_STATE: {
            // Patches: {u32 offset, u32 length, bytes}; the recorder never covers the shader
            // references with them.
            auto* target = reinterpret_cast<uint8_t*>(&renderState);
            const uint8_t* p = batch.data.data() + c.dataOffset;
            const uint8_t* end = p + c.dataSize;
            while (p + 8 <= end) {
                uint32_t offset, length;
                std::memcpy(&offset, p, 4);
                std::memcpy(&length, p + 4, 4);
                p += 8;
                std::memcpy(target + offset, p, length);
                p += length;
            }
            // An index of -1 leaves the bound shader alone. The copied shared_ptr gives
            // renderState its own reference, so the shader outlives the clearing of the batch.
            if (c.vertexShaderIndex >= 0) {
                renderState.vertexShader = batch.vertexShaders[c.vertexShaderIndex];
            }
            if (c.pixelShaderIndex >= 0) {
                renderState.pixelShader = batch.pixelShaders[c.pixelShaderIndex];
            }
            break;
        }
        case COMMAND_DRAW:
            inner->Draw(renderState, c.a, c.b, c.c,
                        c.d != 0 ? Payload<uint16_t>(batch, c) : nullptr);
            break;
        case COMMAND_CLEAR: {
            float z;
            std::memcpy(&z, &c.e, 4);
            inner->Clear(renderState, c.a, Payload<int32_t>(batch, c), c.b, c.c, z, c.d);
            break;
        }
        case COMMAND_COPY:
            inner->CopyRects(c.surfaceA, c.surfaceB, c.a, c.b, c.c);
            break;
        case COMMAND_PRESENT:
            inner->Present(c.surfaceA);
            break;
        case COMMAND_READ_BACK:
            inner->ReadBack(c.a, 0);
            break;
        case COMMAND_LATE_COPY:
            inner->PrepareLateCopy(c.a);
            break;
        case COMMAND_FLUSH:
            inner->Flush();
            break;
        case COMMAND_GAMMA:
            inner->SetGammaRamp(Payload<uint8_t>(batch, c));
            break;
        case COMMAND_CLEAR_REPORTS:
            inner->ClearReports();
            break;
        case COMMAND_GET_REPORT:
            inner->GetReport(c.a);
            break;
        default:
            break;
        }
    }
}

// Runs inside the inner Present just before the swap chain's present: waits that end with that
// present let the title go while the render thread waits for the display.
void Threaded::Core::OnReleased() {
    {
        std::lock_guard lock(queueLock);
        const uint64_t number = replaying.load();
        if (releasedSequence.load() < number) {
            releasedSequence.store(number);
        }
    }
    doneSignal.notify_all();
}

} // namespace gpu
