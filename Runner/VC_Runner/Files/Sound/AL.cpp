/*
 * Keeps the records behind an OpenAL-style interface: sources and buffers are named by id, and
 * calls find the record in the current context's lists and change it under that context's mutex.
 * No sound is mixed here; the calls set the states, offsets, gains and queue counters that a mixer
 * works from. A source points at one buffer and may also hold a queue, which is linked through the
 * buffer records themselves. A context has to be created and made current before the source,
 * buffer and listener calls have any effect. Errors go to a process-wide value that alGetError
 * reads and clears.
 */
#include "Files/Sound/AL.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Sound/Audio_Memory.h"

std::atomic<int64_t> g_AudioTickTime{0};

namespace
{
// Atomic because it is read before any lock is held: the mutex lives inside the context that this
// pointer leads to.
std::atomic<ALContext*> g_CurrentContext{nullptr};
std::atomic<uint32_t> g_LastError{0};

// Records the error in both places. A later error replaces an unread earlier one, so alGetError
// reports the most recent, and the context may be null.
void SetError(ALContext* context, ALenum error)
{
    if (context) context->lastError = static_cast<uint32_t>(error);
    g_LastError.store(static_cast<uint32_t>(error));
}

// Every entry point but alIsBuffer relies on a current context; without one it
// does nothing rather than touch a null record.
#define AL_LOCKED_CONTEXT(ctx)                                                                     \
    ALContext* ctx = g_CurrentContext.load();                                                      \
    if (!ctx) return;                                                                              \
    std::lock_guard<std::mutex> alLock(ctx->mutex)

// The assignment wipes the list links and the id as well. The record must therefore be out of
// every list, with its freeNext already read, and the id is passed in by value to be put back.
void ResetSource(ALSource* s, uint32_t id)
{
    *s = ALSource{};
    s->id = id;
}

void LinkSourceTail(ALContext* c, ALSource* s)
{
    s->next = nullptr;
    s->prev = c->sourceTail;
    if (c->sourceTail) c->sourceTail->next = s;
    else c->sourceHead = s;
    c->sourceTail = s;
}

// Fixes the neighbours, or the head and tail when s is at an end of the live list. freeNext is a
// separate chain and is left alone.
void UnlinkSource(ALContext* c, ALSource* s)
{
    if (s->prev) s->prev->next = s->next;
    else c->sourceHead = s->next;
    if (s->next) s->next->prev = s->prev;
    else c->sourceTail = s->prev;
    s->next = s->prev = nullptr;
}

// The links sit in the buffer, so b must be in the queue of this very s; otherwise the wrong head
// or tail is changed. buffersQueued and buffersProcessed are not touched and are the caller's to
// correct.
void UnlinkFromQueue(ALSource* s, ALBuffer* b)
{
    if (b->queuePrev) b->queuePrev->queueNext = b->queueNext;
    else s->queueHead = b->queueNext;
    if (b->queueNext) b->queueNext->queuePrev = b->queuePrev;
    else s->queueTail = b->queuePrev;
    b->queueNext = b->queuePrev = nullptr;
}

// The index counts from the head of the queue and is written only when the buffer is found.
bool InQueue(const ALSource* s, const ALBuffer* b, uint32_t* index)
{
    uint32_t i = 0;
    for (const ALBuffer* q = s->queueHead; q; q = q->queueNext, ++i)
        if (q == b)
        {
            *index = i;
            return true;
        }
    return false;
}

// A deleted buffer must not stay reachable from any source: the mixer would
// read freed samples. Sources holding it lose it first; one that was playing
// it stops.
void DetachBufferEverywhere(ALContext* c, ALBuffer* b)
{
    for (ALSource* s = c->sourceHead; s; s = s->next)
    {
        uint32_t index = 0;
        const bool queued = InQueue(s, b, &index);
        if (!queued && s->buffer != b) continue;
        ALBuffer* replacement = nullptr;
        if (queued)
        {
            // The successor has to be read before UnlinkFromQueue clears the link.
            replacement = b->queueNext;
            // Processed buffers are the front of the queue, so the count drops only if b was among
            // them. In a queue A B C with two processed, removing B (index 1) leaves one
            // processed, while removing C (index 2) leaves two.
            if (index < s->buffersProcessed) --s->buffersProcessed;
            --s->buffersQueued;
            UnlinkFromQueue(s, b);
        }
        // The source moves on to the start of the next queued buffer. It stops only when there is
        // none, which includes a buffer that was attached without being queued.
        if (s->buffer == b)
        {
            s->buffer = replacement;
            s->offset = 0;
            s->fraction = 0;
            if (!s->buffer && (s->state == AL_PLAYING || s->state == AL_PAUSED)) s->state = AL_STOPPED;
        }
    }
    // Free-listed sources keep their records; they must not point at it either.
    for (ALSource* s = c->freeHead; s; s = s->freeNext)
        if (s->buffer == b) s->buffer = nullptr;
}

// Bit 0 of the flags, set by alBufferSetOwnsData, says that the samples are freed with the record;
// without it they stay with whoever supplied them. The record must already be out of the context's
// list and detached from its sources.
void FreeBuffer(ALBuffer* b)
{
    if (b->flags & 1u) Audio_AlignedFree(const_cast<void*>(b->data));
    std::free(b->label);
    delete b;
}
} // namespace

// Samples per frame for a format, or 0 for one it does not know. Callers that divide by a size
// built from this must rule out 0 first.
uint32_t AL_FormatChannels(uint32_t format)
{
    switch (format)
    {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_MONO_FLOAT32:
    case AL_FORMAT_MONO_DOUBLE: return 1;
    case AL_FORMAT_STEREO8:
    case AL_FORMAT_STEREO16:
    case AL_FORMAT_STEREO_FLOAT32:
    case AL_FORMAT_STEREO_DOUBLE: return 2;
    case AL_FORMAT_QUAD8:
    case AL_FORMAT_QUAD16:
    case AL_FORMAT_QUAD32:
    case AL_FORMAT_QUAD8_LOKI:
    case AL_FORMAT_QUAD16_LOKI: return 4;
    case AL_FORMAT_51CHN8:
    case AL_FORMAT_51CHN16:
    case AL_FORMAT_51CHN32: return 6;
    case AL_FORMAT_61CHN8:
    case AL_FORMAT_61CHN16:
    case AL_FORMAT_61CHN32: return 7;
    case AL_FORMAT_71CHN8:
    case AL_FORMAT_71CHN16:
    case AL_FORMAT_71CHN32: return 8;
    default: return 0;
    }
}

// Bytes for one sample of one channel, or 0 for an unknown format. Multiplied by the channel count
// it gives the frame size: 16-bit stereo is 2 * 2 = 4 bytes.
uint32_t AL_FormatBytesPerSample(uint32_t format)
{
    switch (format)
    {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_STEREO8:
    case AL_FORMAT_QUAD8:
    case AL_FORMAT_51CHN8:
    case AL_FORMAT_61CHN8:
    case AL_FORMAT_71CHN8:
    case AL_FORMAT_QUAD8_LOKI: return 1;
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO16:
    case AL_FORMAT_QUAD16:
    case AL_FORMAT_51CHN16:
    case AL_FORMAT_61CHN16:
    case AL_FORMAT_71CHN16:
    case AL_FORMAT_QUAD16_LOKI: return 2;
    case AL_FORMAT_QUAD32:
    case AL_FORMAT_51CHN32:
    case AL_FORMAT_61CHN32:
    case AL_FORMAT_71CHN32:
    case AL_FORMAT_MONO_FLOAT32:
    case AL_FORMAT_STEREO_FLOAT32: return 4;
    case AL_FORMAT_MONO_DOUBLE:
    case AL_FORMAT_STEREO_DOUBLE: return 8;
    default: return 0;
    }
}

ALContext* alcCreateContext(ALCdevice_struct* device)
{
    ALContext* c = new ALContext();
    c->device = device;
    return c;
}

void alcDestroyContext(ALContext* context)
{
    if (!context) return;
    // Clears the current context only if it is this one, so destroying another context leaves the
    // current one in place. A failed exchange overwrites its first argument, hence the separate
    // copy.
    ALContext* expected = context;
    g_CurrentContext.compare_exchange_strong(expected, nullptr);
    // The records belong to the context; nothing can reach them once it is gone.
    for (ALSource* s = context->sourceHead; s;)
    {
        // The link is read before the record that holds it is deleted.
        ALSource* n = s->next;
        delete s;
        s = n;
    }
    for (ALSource* s = context->freeHead; s;)
    {
        ALSource* n = s->freeNext;
        delete s;
        s = n;
    }
    for (ALBuffer* b = context->bufferHead; b;)
    {
        ALBuffer* n = b->next;
        FreeBuffer(b);
        b = n;
    }
    delete context;
}

bool alcMakeContextCurrent(ALContext* context)
{
    // Null is accepted, and turns the locked entry points into calls that do nothing.
    g_CurrentContext.store(context);
    return true;
}

ALContext* alcGetCurrentContext()
{
    return g_CurrentContext.load();
}

ALCdevice_struct* alcGetContextsDevice(ALContext* context)
{
    if (!context) return nullptr;
    std::lock_guard<std::mutex> lock(context->mutex);
    return context->device;
}

void alcSetContextsDevice(ALContext* context, ALCdevice_struct* device)
{
    if (!context) return;
    std::lock_guard<std::mutex> lock(context->mutex);
    context->device = device;
}

// Sources copy this mask when alSourcePlay runs, so a change here does not reach those already
// started.
void alSetDefaultListenerMask(uint32_t mask)
{
    AL_LOCKED_CONTEXT(ctx);
    ctx->defaultListenerMask = mask;
}

ALenum alGetError()
{
    // Reads and clears in one atomic step, so an error set by another thread in between is not
    // lost. It needs no current context, and the copy kept in the context is not cleared.
    return static_cast<ALenum>(g_LastError.exchange(0));
}

void AL_SetError(ALContext* context, ALenum error)
{
    SetError(context, error);
}

// Takes no lock, so the caller must already hold the context's mutex; the entry points here do,
// and std::mutex cannot be locked twice by one thread. Only live sources are searched, so the id
// of a deleted one gives null.
ALSource* AL_FindSource(ALContext* context, ALuint id)
{
    for (ALSource* s = context->sourceHead; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

// Like AL_FindSource, this is a linear search that needs the context's mutex held by the caller.
ALBuffer* AL_FindBuffer(ALContext* context, ALuint id)
{
    for (ALBuffer* b = context->bufferHead; b; b = b->next)
        if (b->id == id) return b;
    return nullptr;
}

void alGenSources(int32_t n, ALuint* ids)
{
    AL_LOCKED_CONTEXT(ctx);
    for (int32_t i = 0; i < n; ++i)
    {
        ALSource* s = ctx->freeHead;
        if (s)
        {
            // Taken off the free list before the reset, which would wipe the link to the rest of
            // that list.
            ctx->freeHead = s->freeNext;
            // A reused record keeps its id but starts from the defaults: an old
            // buffer pointer or playing state would otherwise come back to life.
            ResetSource(s, s->id);
        }
        else
        {
            s = new ALSource();
            s->id = ctx->nextSourceId++;
        }
        LinkSourceTail(ctx, s);
        ids[i] = s->id;
    }
}

void alDeleteSources(int32_t n, const ALuint* ids)
{
    AL_LOCKED_CONTEXT(ctx);
    for (int32_t i = 0; i < n; ++i)
    {
        // Unknown ids are skipped without an error. This also covers an id given twice: after the
        // first pass it is no longer in the live list, so the record cannot enter the free list a
        // second time.
        ALSource* s = AL_FindSource(ctx, ids[i]);
        if (!s) continue;
        UnlinkSource(ctx, s);
        // Its queue goes with it: a buffer is in at most one queue at a time.
        while (s->queueHead) UnlinkFromQueue(s, s->queueHead);
        s->buffer = nullptr;
        // The record is kept for reuse, not deleted, and goes to the front, so the last source
        // deleted is the first handed out again, under the same id. Its remaining fields stay
        // stale until alGenSources resets them.
        s->freeNext = ctx->freeHead;
        ctx->freeHead = s;
    }
}

void alSourcePlay(ALuint id)
{
    AL_LOCKED_CONTEXT(ctx);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return;
    // The offset is not changed, so playing a paused source goes on from where it was.
    s->state = AL_PLAYING;
    // Replaces a mask set earlier with alSourceSetListenerMask, so a mask for one source has to be
    // set after it is started.
    s->listenerMask = ctx->defaultListenerMask;
    s->startTime = g_AudioTickTime.load(std::memory_order_relaxed);
    s->firstBlock = 1;
    s->framesToAdvance = 0;
}

void alSourcePause(ALuint id)
{
    AL_LOCKED_CONTEXT(ctx);
    if (ALSource* s = AL_FindSource(ctx, id)) s->state = AL_PAUSED;
}

void alSourceStop(ALuint id)
{
    AL_LOCKED_CONTEXT(ctx);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return;
    // Counts the whole queue as processed, which lets alSourceUnqueueBuffers take all of it back:
    // with three queued, up to three can then be removed.
    s->buffersProcessed = s->buffersQueued;
    s->state = AL_STOPPED;
}

void alSourcef(ALuint id, ALenum param, float value)
{
    AL_LOCKED_CONTEXT(ctx);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return;
    // Returns whether the value may be stored; if not, the error is set and the field keeps its
    // old value. NaN fails both comparisons and is refused too.
    auto inRange = [&](float lo, float hi) {
        if (value >= lo && value <= hi) return true;
        SetError(ctx, AL_INVALID_VALUE);
        return false;
    };
    constexpr float kMax = FLT_MAX;
    switch (param)
    {
    case AL_DOPPLER_FACTOR:
        if (inRange(0.0f, 1.0f)) s->dopplerFactor = value;
        break;
    case AL_CONE_INNER_ANGLE:
        if (inRange(0.0f, 360.0f)) s->coneInner = value;
        break;
    case AL_CONE_OUTER_ANGLE:
        if (inRange(0.0f, 360.0f)) s->coneOuter = value;
        break;
    case AL_PITCH:
        // Zero passes the range check without an error but is stored as 0.001, so the pitch never
        // reaches zero through this call.
        if (inRange(0.0f, kMax)) s->pitch = std::max(value, 0.001f);
        break;
    case AL_GAIN:
        if (inRange(0.0f, kMax)) s->gain = value;
        break;
    case AL_MIN_GAIN:
        if (inRange(0.0f, 1.0f)) s->minGain = value;
        break;
    case AL_MAX_GAIN:
        if (inRange(0.0f, 1.0f)) s->maxGain = value;
        break;
    case AL_REFERENCE_DISTANCE:
        if (inRange(0.0f, kMax)) s->refDistance = value;
        break;
    case AL_ROLLOFF_FACTOR:
        if (inRange(0.0f, kMax)) s->rolloff = value;
        break;
    case AL_MAX_DISTANCE:
        if (inRange(0.0f, kMax)) s->maxDistance = value;
        break;
    case AL_CONE_OUTER_GAIN:
        if (inRange(0.0f, 1.0f)) s->coneOuterGain = value;
        break;
    case AL_SEC_OFFSET:
        // Without a buffer there is no frequency or length to work with, so a valid offset is
        // dropped without an error.
        if (inRange(0.0f, kMax) && s->buffer)
        {
            const float frames = static_cast<float>(s->buffer->frequency) * value;
            // Converting a float beyond the 32-bit range is undefined, so it is saturated first
            // and then limited to the buffer's length. At 44100 Hz, 0.5 seconds is frame 22050; in
            // a buffer of 20000 frames it becomes 20000.
            const uint32_t t = frames >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(frames);
            s->offset = std::min(s->buffer->frameCount, t);
        }
        break;
    case AL_SAMPLE_OFFSET:
        if (inRange(0.0f, kMax) && s->buffer)
        {
            const uint32_t t = value >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
            s->offset = std::min(s->buffer->frameCount, t);
        }
        break;
    case AL_BYTE_OFFSET: inRange(0.0f, kMax); break;
    default: SetError(ctx, AL_INVALID_ENUM); break;
    }
}

void alSourcei(ALuint id, ALenum param, ALint value)
{
    AL_LOCKED_CONTEXT(ctx);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return;
    switch (param)
    {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        if (value != 0 && value != 1)
        {
            SetError(ctx, AL_INVALID_VALUE);
            break;
        }
        (param == AL_LOOPING ? s->looping : s->relative) = static_cast<uint8_t>(value);
        break;
    case AL_BUFFER:
    {
        // The buffer can be exchanged only before the first play or after a stop. A playing or
        // paused source keeps its buffer and the error is set.
        if (s->state != AL_INITIAL && s->state != AL_STOPPED)
        {
            SetError(ctx, AL_INVALID_VALUE);
            break;
        }
        // Zero and an unknown id both end up as null, so either one detaches the current buffer.
        ALBuffer* b = value ? AL_FindBuffer(ctx, static_cast<ALuint>(value)) : nullptr;
        s->buffer = b;
        s->offset = 0;
        if (!b) s->buffersProcessed = 0;
        break;
    }
    case AL_DISTANCE_MODEL: s->distanceModel = static_cast<uint32_t>(value); break;
    case AL_NO_SPATIALISATION: s->noSpatial = value != 0; break;
    default: SetError(ctx, AL_INVALID_ENUM); break;
    }
}

void alSource3f(ALuint id, ALenum param, float x, float y, float z)
{
    AL_LOCKED_CONTEXT(ctx);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return;
    // The parameter picks which three-float array is written; an unknown one is refused before
    // anything changes.
    float* target = param == AL_POSITION    ? s->position
                    : param == AL_DIRECTION ? s->direction
                    : param == AL_VELOCITY  ? s->velocity
                                            : nullptr;
    if (!target)
    {
        SetError(ctx, AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

namespace
{
// The read table shared by both getters; false for a parameter it does not answer.
bool ReadSourceFloat(const ALSource* s, ALenum param, float* out)
{
    // Offsets are reported only while playing or paused. A source stopped at frame 22050 answers 0
    // although its offset field still holds that number.
    const bool running = s->state == AL_PLAYING || s->state == AL_PAUSED;
    switch (param)
    {
    case AL_CONE_INNER_ANGLE: *out = s->coneInner; return true;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuter; return true;
    case AL_PITCH: *out = s->pitch; return true;
    // Reads appliedGain, which is a different field from the gain that alSourcef stores, so the
    // two can differ.
    case AL_GAIN: *out = s->appliedGain; return true;
    case AL_MIN_GAIN: *out = s->minGain; return true;
    case AL_MAX_GAIN: *out = s->maxGain; return true;
    case AL_REFERENCE_DISTANCE: *out = s->refDistance; return true;
    case AL_ROLLOFF_FACTOR: *out = s->rolloff; return true;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return true;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return true;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return true;
    case AL_SEC_OFFSET:
        *out = (running && s->buffer && s->buffer->frequency)
                   ? static_cast<float>(static_cast<double>(s->offset) / static_cast<double>(s->buffer->frequency))
                   : 0.0f;
        return true;
    case AL_SAMPLE_OFFSET: *out = running ? static_cast<float>(s->offset) : 0.0f; return true;
    case AL_BYTE_OFFSET: *out = 0.0f; return true;
    default: return false;
    }
}
} // namespace

void alGetSourcef(ALuint id, ALenum param, float* value)
{
    AL_LOCKED_CONTEXT(ctx);
    if (!value) return SetError(ctx, AL_INVALID_VALUE);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return SetError(ctx, AL_INVALID_NAME);
    if (!ReadSourceFloat(s, param, value)) SetError(ctx, AL_INVALID_ENUM);
}

void alGetSourcei(ALuint id, ALenum param, ALint* value)
{
    AL_LOCKED_CONTEXT(ctx);
    if (!value) return SetError(ctx, AL_INVALID_VALUE);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return SetError(ctx, AL_INVALID_NAME);
    // The float parameters listed below go through the shared table and lose their fraction: a
    // rolloff of 0.75 reads as 0. Pitch and the gains are not among them and give AL_INVALID_ENUM.
    float f = 0.0f;
    switch (param)
    {
    case AL_SOURCE_RELATIVE: *value = s->relative; return;
    case AL_LOOPING: *value = s->looping; return;
    case AL_SOURCE_STATE: *value = static_cast<ALint>(s->state); return;
    case AL_BUFFERS_QUEUED: *value = static_cast<ALint>(s->buffersQueued); return;
    case AL_BUFFERS_PROCESSED: *value = static_cast<ALint>(s->buffersProcessed); return;
    case AL_SOURCE_TYPE: *value = static_cast<ALint>(s->sourceType); return;
    case AL_DISTANCE_MODEL: *value = static_cast<ALint>(s->distanceModel); return;
    case AL_BUFFER: *value = s->buffer ? 1 : 0; return; // not the id: callers only test it
    case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE:
    case AL_REFERENCE_DISTANCE:
    case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
    case AL_DOPPLER_FACTOR:
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET:
        ReadSourceFloat(s, param, &f);
        // The maximum distance defaults to the largest float; saturate rather
        // than convert out of range.
        *value = f >= 2147483647.0f ? 2147483647 : static_cast<ALint>(f);
        return;
    default: SetError(ctx, AL_INVALID_ENUM); return;
    }
}

void alSourceQueueBuffers(ALuint id, int32_t n, const ALuint* buffers)
{
    AL_LOCKED_CONTEXT(ctx);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return;
    for (int32_t i = 0; i < n; ++i)
    {
        // Zero and unknown ids are passed over without an error, and the rest of the array is
        // still queued.
        if (buffers[i] == 0) continue;
        ALBuffer* b = AL_FindBuffer(ctx, buffers[i]);
        if (!b) continue;
        // Both links of the buffer are overwritten, so it must not be in any queue at this point.
        b->queueNext = nullptr;
        b->queuePrev = s->queueTail;
        if (s->queueTail) s->queueTail->queueNext = b;
        else s->queueHead = b;
        s->queueTail = b;
        ++s->buffersQueued;
    }
    // A source with no buffer starts at the head of its queue; one that already has a buffer keeps
    // it.
    if (!s->buffer) s->buffer = s->queueHead;
}

void alSourceUnqueueBuffers(ALuint id, int32_t n, ALuint* buffers)
{
    AL_LOCKED_CONTEXT(ctx);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return;
    // Only processed buffers can be taken back, and a request for too many removes none: with
    // three queued and two processed, n = 3 is refused. The sign is tested before the cast, which
    // would turn a negative n into a huge count.
    if (n < 0 || static_cast<uint32_t>(n) > s->buffersProcessed) return SetError(ctx, AL_INVALID_VALUE);
    for (int32_t i = 0; i < n && s->queueHead; ++i)
    {
        // Buffers leave from the head, oldest first, and their ids are returned in that order.
        // Both counters fall together, as processed buffers are also counted as queued.
        ALBuffer* b = s->queueHead;
        buffers[i] = b->id;
        UnlinkFromQueue(s, b);
        if (s->buffer == b) s->buffer = nullptr;
        --s->buffersQueued;
        --s->buffersProcessed;
    }
}

// Loop points are stored in the buffer, not in the source, so every source that uses the buffer
// shares them. Each point is limited against the other's present value, so the order matters: to
// move a loop from 0-100 to 200-300, set the end first, because a start set first would be cut to
// 99.
void alSourceLoopPointd(ALuint id, ALenum param, double seconds)
{
    AL_LOCKED_CONTEXT(ctx);
    ALSource* s = AL_FindSource(ctx, id);
    if (!s) return;
    if (param != AL_LOOP_START && param != AL_LOOP_END) return SetError(ctx, AL_INVALID_ENUM);
    ALBuffer* b = s->buffer;
    if (!b) return;
    const double frames = static_cast<double>(b->frequency) * seconds;
    // The negated test sends NaN to 0 along with zero and negative times.
    const uint32_t t = !(frames > 0.0) ? 0u : frames >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(frames);
    if (param == AL_LOOP_START)
    {
        // The start stays at least one frame before the end, and a stored end of 0 counts as the
        // end of the buffer.
        const uint32_t e = b->loopEnd ? b->loopEnd : b->frameCount;
        b->loopStart = std::min(e > 0 ? e - 1 : 0u, t);
    }
    else
    {
        // An end of 0 means the whole buffer. Otherwise it is held between one frame past the
        // start and the buffer's length: with 1000 frames and a start of 400, 300 becomes 401 and
        // 5000 becomes 1000.
        const uint32_t tt = t == 0 ? b->frameCount : t;
        b->loopEnd = std::min(b->frameCount, std::max(std::min(b->frameCount, b->loopStart + 1), tt));
    }
}

void alSourceSetListenerMask(ALuint id, uint32_t mask)
{
    AL_LOCKED_CONTEXT(ctx);
    if (ALSource* s = AL_FindSource(ctx, id)) s->listenerMask = mask;
}

void alSourceSetBus(ALuint id, AudioBus* bus)
{
    AL_LOCKED_CONTEXT(ctx);
    // Only the pointer is kept, and deleting the source or the context does not free the bus.
    if (ALSource* s = AL_FindSource(ctx, id)) s->bus = bus;
}

void alGenBuffers(int32_t n, ALuint* ids)
{
    AL_LOCKED_CONTEXT(ctx);
    for (int32_t i = 0; i < n; ++i)
    {
        ALBuffer* b = new ALBuffer();
        // Buffer ids come from a counter and deleted ones are not handed out again, unlike source
        // ids.
        b->id = ctx->nextBufferId++;
        b->prev = ctx->bufferTail;
        if (ctx->bufferTail) ctx->bufferTail->next = b;
        else ctx->bufferHead = b;
        ctx->bufferTail = b;
        ids[i] = b->id;
    }
}

void alDeleteBuffers(int32_t n, const ALuint* ids)
{
    AL_LOCKED_CONTEXT(ctx);
    for (int32_t i = 0; i < n; ++i)
    {
        ALBuffer* b = ids[i] ? AL_FindBuffer(ctx, ids[i]) : nullptr;
        if (!b) continue;
        // Must come before the record is freed, while its queue links can still lead each source
        // to the next buffer.
        DetachBufferEverywhere(ctx, b);
        if (b->prev) b->prev->next = b->next;
        else ctx->bufferHead = b->next;
        if (b->next) b->next->prev = b->prev;
        else ctx->bufferTail = b->prev;
        FreeBuffer(b);
    }
}

bool alIsBuffer(ALuint id)
{
    // The locking macro leaves with a bare return, which does not fit a function with a result, so
    // its steps are written out here.
    ALContext* ctx = g_CurrentContext.load();
    if (!ctx || id == 0) return false;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    return AL_FindBuffer(ctx, id) != nullptr;
}

void alBufferData(ALuint id, uint32_t format, const void* data, int32_t size, int32_t frequency)
{
    AL_LOCKED_CONTEXT(ctx);
    ALBuffer* b = id ? AL_FindBuffer(ctx, id) : nullptr;
    if (!b || size < 1) return SetError(ctx, AL_INVALID_VALUE);
    switch (format)
    {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO8:
    case AL_FORMAT_STEREO16:
    case AL_FORMAT_MONO_FLOAT32:
    case AL_FORMAT_STEREO_FLOAT32:
    case AL_FORMAT_MONO_DOUBLE:
    case AL_FORMAT_STEREO_DOUBLE: break;
    // The four-channel and surround formats are refused even though the size functions know them.
    // Every format let through has a nonzero frame size, which the remainder and division below
    // depend on.
    default: return SetError(ctx, AL_INVALID_ENUM);
    }
    const uint32_t frameSize = AL_FormatChannels(format) * AL_FormatBytesPerSample(format);
    // Only whole frames are accepted: 16-bit stereo has 4-byte frames, so 10 bytes are refused and
    // 12 make 3 frames.
    if (static_cast<uint32_t>(size) % frameSize != 0) return SetError(ctx, AL_INVALID_VALUE);
    // The samples are not copied. The caller's memory must stay valid for as long as the buffer
    // uses it, unless alBufferSetOwnsData hands it over.
    b->data = data;
    b->size = static_cast<uint32_t>(size);
    b->format = format;
    b->frequency = static_cast<uint32_t>(frequency);
    b->frameSize = frameSize;
    b->frameCount = b->size / frameSize;
    // The loop starts out as the whole buffer. New data discards earlier loop points, so they have
    // to be set after this call.
    b->loopStart = 0;
    b->loopEnd = b->frameCount;
}

void alGetBufferi(ALuint id, ALenum param, ALint* value)
{
    AL_LOCKED_CONTEXT(ctx);
    if (!value) return SetError(ctx, AL_INVALID_VALUE);
    ALBuffer* b = id ? AL_FindBuffer(ctx, id) : nullptr;
    if (!b) return SetError(ctx, AL_INVALID_NAME);
    switch (param)
    {
    case AL_FREQUENCY: *value = static_cast<ALint>(b->frequency); break;
    case AL_BITS: *value = static_cast<ALint>(AL_FormatBytesPerSample(b->format) * 8); break;
    case AL_CHANNELS: *value = static_cast<ALint>(AL_FormatChannels(b->format)); break;
    case AL_SIZE: *value = static_cast<ALint>(b->size); break;
    default: SetError(ctx, AL_INVALID_ENUM); break;
    }
}

void alBufferSetOwnsData(ALuint id)
{
    AL_LOCKED_CONTEXT(ctx);
    // From here on FreeBuffer releases the samples with Audio_AlignedFree, so they must come from
    // the matching allocator and the caller must not free them.
    if (ALBuffer* b = id ? AL_FindBuffer(ctx, id) : nullptr) b->flags |= 1u;
}

void alBufferSetLabel(ALuint id, const char* text)
{
    AL_LOCKED_CONTEXT(ctx);
    ALBuffer* b = id ? AL_FindBuffer(ctx, id) : nullptr;
    if (!b) return;
    std::free(b->label);
    // The text is duplicated with strdup, which pairs with the std::free used here and in
    // FreeBuffer. Null just removes the label.
    b->label = text ? strdup(text) : nullptr;
}

void alDistanceModel(ALenum model)
{
    AL_LOCKED_CONTEXT(ctx);
    // Zero is accepted on its own; other models are checked as one range, which relies on their
    // constants being consecutive.
    if (model != 0 && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_CLAMPED_FADE))
        return SetError(ctx, AL_INVALID_VALUE);
    ctx->distanceModel = static_cast<uint32_t>(model);
}

void alListenerf(ALenum param, float value)
{
    AL_LOCKED_CONTEXT(ctx);
    if (param != AL_GAIN) return SetError(ctx, AL_INVALID_ENUM);
    // Written as a negated test so that NaN is refused together with negative gains.
    if (!(value >= 0.0f)) return SetError(ctx, AL_INVALID_VALUE);
    ctx->listenerGain = value;
}

void alListener3f(ALenum param, float x, float y, float z)
{
    AL_LOCKED_CONTEXT(ctx);
    float* target = param == AL_POSITION ? ctx->listenerPosition : param == AL_VELOCITY ? ctx->listenerVelocity : nullptr;
    if (!target) return SetError(ctx, AL_INVALID_ENUM);
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void alListenerfv(ALenum param, const float* values)
{
    AL_LOCKED_CONTEXT(ctx);
    switch (param)
    {
    case AL_POSITION:
    case AL_VELOCITY:
    {
        float* target = param == AL_POSITION ? ctx->listenerPosition : ctx->listenerVelocity;
        // Position and velocity read three floats from the caller's array, while a gain reads only
        // the first.
        std::memcpy(target, values, 3 * sizeof(float));
        break;
    }
    case AL_GAIN:
        if (!(values[0] >= 0.0f)) return SetError(ctx, AL_INVALID_VALUE);
        ctx->listenerGain = values[0];
        break;
    case AL_ORIENTATION:
        // Orientation needs six floats: the forward vector first, then the up vector.
        std::memcpy(ctx->listenerAt, values, 3 * sizeof(float));
        std::memcpy(ctx->listenerUp, values + 3, 3 * sizeof(float));
        break;
    default: SetError(ctx, AL_INVALID_ENUM); break;
    }
}
