/*
 * Answers the remote debugger: a raw request packet comes in, and either a binary reply is built
 * from the running game's state or a control command is carried out. ProcessDebugPacket takes
 * control commands itself (pause, resume, step, breakpoints, restart, quit) and passes the query
 * commands to Debug_BuildReply, which reads through a Request, writes through a Reply and has the
 * bytes sent. Replies carry no field names, so the order of the writes is the protocol, and lists
 * of unknown length reserve a count word that is patched afterwards. The state read lies mostly in
 * globals such as g_DebugLink, g_Header and the collector's object table. Asking can change that
 * state: captured console text, queued messages, frame rates and the last error are handed over
 * once and then forgotten.
 */
#include "Files/Debug/Debug_NetworkInterface.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RootHold.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Debug/Debug_Expression.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Messages.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Room.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Script/Script.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Variable.h"
#include "Orvane.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
// A reply under construction: a grow buffer written at its position.
class Reply
{
public:
    Reply() : m_buffer(0, BUFFER_GROW, 1) {}
    IBuffer* Buffer() { return &m_buffer; }
    // Writes the value's own bytes with no padding or tag, so the C++ type chosen at the call
    // fixes how many bytes the peer must read.
    template <typename T> void Put(T v) { m_buffer.WriteBytes(&v, int32_t(sizeof v), 1); }
    void U32(uint32_t v) { Put(v); }
    void I32(int32_t v) { Put(v); }
    void U64(uint64_t v) { Put(v); }
    void F32(float v) { Put(v); }
    void F64(double v) { Put(v); }
    int32_t Position() const { return m_buffer.Position(); }
    // Writes a count at an earlier position and returns to the end.
    void Patch(int32_t at, uint32_t v)
    {
        // The end is remembered first because Seek moves the one write position; without going
        // back there, the next field would overwrite what follows the patched word.
        const int32_t end = m_buffer.Position();
        m_buffer.Seek(0, at);
        U32(v);
        m_buffer.Seek(0, end);
    }
    // Copies only the used part of the buffer. The string holds binary data with zero bytes
    // inside, so its size() counts and not a terminator.
    std::string Bytes() const
    {
        return std::string(reinterpret_cast<const char*>(m_buffer.Data()), size_t(m_buffer.UsedSize()));
    }

private:
    Buffer_Standard m_buffer;
};

// Reads a request; reads past its end give zeros.
class Request
{
public:
    // Keeps the pointer without copying, so the packet must outlive the Request.
    Request(const uint8_t* bytes, size_t length) : m_r(bytes, length), m_bytes(bytes), m_size(length) {}
    uint32_t U32()
    {
        // The position moves on even when the bytes are missing, so once a read has failed the
        // later ones fail too. In a 6-byte request the first U32 takes bytes 0 to 3, the second
        // finds only two left, gives 0 and leaves the position at 8.
        const uint32_t v = m_r.Has(m_pos, 4) ? m_r.U32(m_pos) : 0;
        m_pos += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    uint64_t U64()
    {
        const uint64_t v = m_r.Has(m_pos, 8) ? m_r.U64(m_pos) : 0;
        m_pos += 8;
        return v;
    }
    double F64()
    {
        const double v = m_r.Has(m_pos, 8) ? m_r.F64(m_pos) : 0.0;
        m_pos += 8;
        return v;
    }
    std::string String()
    {
        const uint32_t n = U32();
        std::string s;
        // A length that runs past the end of the request gives an empty string, and the position
        // still moves by the stated length, which makes the reads after it give zeros.
        if (m_r.Has(m_pos, n)) s.assign(reinterpret_cast<const char*>(m_bytes + m_pos), n);
        m_pos += n;
        return s;
    }
    // A count the peer sent, held to what the rest of the request can carry.
    uint32_t Count(int64_t count, size_t itemBytes)
    {
        // The caller reads the count word as the argument, so m_pos already stands behind it here.
        // With 44 bytes left and 8 bytes an item, a count of 1000 becomes 5; zero and negative
        // counts become 0. This bounds the loops and the reply size by the size of the request.
        if (count <= 0) return 0;
        const size_t left = m_pos < m_size ? m_size - m_pos : 0;
        return uint32_t(std::min<uint64_t>(uint64_t(count), left / std::max<size_t>(itemBytes, 1)));
    }
    void Skip(size_t n) { m_pos += n; }
    size_t Position() const { return m_pos; }
    const uint8_t* Data() const { return m_bytes; }
    size_t Size() const { return m_size; }

private:
    DataReader m_r;
    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_pos = 0;
};

// Starts a reply with magic, total size and command. The size at byte 4 is a placeholder until
// Finish fills it in, so a reply that begins here must end there.
void Header(Reply& r, uint32_t command)
{
    r.U32(kDebugMagic);
    r.U32(0);
    r.U32(command);
}

void Finish(Reply& r)
{
    // The size counts the whole packet, header included: the 12 header bytes and one further word
    // give 16.
    r.Patch(4, uint32_t(r.Buffer()->UsedSize()));
}

// Compares the address as a plain number with each slot of the collector's table and never reads
// through it, so a stale or invented address simply finds no match. The cost is a full table scan
// for each address asked.
bool IsLiveObject(uint64_t address)
{
    if (address == 0) return false;
    for (int32_t i = 0; i < g_GCObjectTable.capacity; ++i)
        if (g_GCObjectTable.objects && uint64_t(uintptr_t(g_GCObjectTable.objects[i])) == address) return true;
    return false;
}

// The array record at an address, when the collector holds one there.
RValueArray* FindArray(uint64_t address)
{
    if (address == 0 || !g_GCObjectTable.objects) return nullptr;
    for (int32_t i = 0; i < g_GCObjectTable.capacity; ++i)
    {
        // Arrays are found through the collector object that wraps them. The address compared is
        // that of the RValueArray inside, not that of the wrapper.
        KXObjectBase* o = g_GCObjectTable.objects[i];
        if (o && o->m_kind == OBJECT_KIND_ARRAY)
        {
            RValueArray* a = static_cast<GCArrayThing*>(o)->m_pArray;
            if (a && uint64_t(uintptr_t(a)) == address) return a;
        }
    }
    return nullptr;
}

// Memory figures from the memory manager's own totals.
void WriteMemory(Reply& r)
{
    uint64_t used = 0, free = 0, peak = 0;
    MemoryManager::GetUsage(used, free, peak);
    const int64_t pools = MemoryManager::PoolFreeBytes();
    // The field is 32 bits wide, so larger totals are held at 0xFFFFFFFF instead of wrapping round
    // to a small figure. Free and peak are fetched but not sent.
    r.U32(uint32_t(std::min<uint64_t>(used, 0xFFFFFFFFu)));
    r.U64(uint64_t(std::max<int64_t>(pools, 0)));
}

// Every member of an object that is set: the inline slots, then the property map.
template <typename Fn> void ForEachMember(KXObjectBase* object, Fn fn)
{
    // The callback receives a pointer into the live object, so it must not add or remove members
    // while the walk runs. WriteMembers copies the values out for that reason.
    if (!object) return;
    for (int32_t i = 0; i < object->m_nvars && object->m_yyvars; ++i)
        if (object->m_yyvars[i].Kind() != VALUE_UNSET) fn(i, &object->m_yyvars[i]);
    if (const PropertyMap* map = object->m_yyvarsMap)
        for (int32_t i = 0; i < map->GetSize(); ++i)
        {
            // A hash of 0 marks an entry without a member, and otherwise the hash is the member id
            // plus one: hash 8 is id 7. Inline slots use their index as the id, so both sources
            // report ids in the same form.
            const auto& e = map->GetEntries()[i];
            if (e.hash != 0 && e.v && e.v->Kind() != VALUE_UNSET) fn(int32_t(e.hash - 1), e.v);
        }
}

bool IsAccessor(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_PROPERTY_OBJECT;
}

// A property with a getter is shown as what the getter answers, read with
// errors silenced (a getter that raises gives undefined). Getters are script
// code that may change the very members being listed, so the members are
// gathered first, held from the collector, and only then written.
void WriteMembers(Reply& r, KXObjectBase* object)
{
    struct Member
    {
        int32_t id;
        RValue value;
    };
    std::vector<Member> members;
    bool anyAccessor = false;
    // The prototype chain is walked from the object outwards, so its own members come before
    // inherited ones, and a name found at two levels is listed twice. The global object and the
    // method class are passed over, but the walk goes on behind them.
    for (KXObjectBase* o = object; o; o = o->m_prototype)
    {
        if (o == g_pGlobal || (o->m_class && std::strcmp(o->m_class, "[[Method]]") == 0)) continue;
        ForEachMember(o,
                      [&](int32_t id, const RValue* v)
                      {
                          members.push_back({id, *v});
                          anyAccessor = anyAccessor || IsAccessor(*v);
                      });
    }
    // Script code runs between gathering and writing only when there is a getter, so plain objects
    // are spared the cost of holding. All holds must be in place before the first getter is
    // called.
    if (anyAccessor)
        for (const Member& m : members)
            Root_HoldValue(m.value);
    r.U32(uint32_t(members.size()));
    for (const Member& m : members)
    {
        Debug_WriteString(r.Buffer(), Variable_GetName(m.id));
        if (!IsAccessor(m.value))
        {
            Debug_WriteValue(&m.value, r.Buffer());
            continue;
        }
        RValue read;
        // The getter is given the object that was asked for, even when the accessor itself came
        // from one of its prototypes.
        if (!Debug_RunQuietly([&] { JS_CallGetter(object, &read, &m.value); }))
        {
            // A getter that raised may have left a partial result, which is released before
            // undefined takes its place.
            RValue_FreeIfRefCounted(&read);
            RValue_SetUndefined(&read);
        }
        Debug_WriteValue(&read, r.Buffer());
    }
    // Decided by the same flag and run over the same list as the holds, so each hold gets exactly
    // one release.
    if (anyAccessor)
        for (const Member& m : members)
            Root_ReleaseValue(m.value);
}

enum class VariableList
{
    Globals,  // slot - 100000, slots of 100000 and up, no methods
    Locals,   // slot
    Instance, // slot below the script-name limit, else -1 and the name
};

void WriteVariables(Reply& r, KXObjectBase* object, VariableList list)
{
    // The number of entries is known only after the filter below has run, so a zero is reserved
    // here and patched at the end.
    const int32_t at = r.Position();
    r.U32(0);
    uint32_t n = 0;
    // Ids below this limit can be sent as numbers. With 10 scripts and a base of 100000 the limit
    // is 100010, so id 100009 goes out as a number and id 100010 as -1 with its name.
    const int32_t nameLimit = Script_GetCount() + VARIABLE_ID_USER_BASE;
    ForEachMember(object,
                  [&](int32_t id, const RValue* v)
                  {
                      switch (list)
                      {
                      case VariableList::Globals:
                          // Leaving here happens before anything is written or counted, so a
                          // skipped variable leaves no trace and the patched count still matches
                          // the entries.
                          if (id < VARIABLE_ID_USER_BASE) return;
                          if (v->Kind() == VALUE_OBJECT && v->pObj && (v->pObj->m_kind == 3 || v->pObj->m_kind == 7))
                              return;
                          // Id 100005 is sent as 5.
                          r.I32(id - VARIABLE_ID_USER_BASE);
                          break;
                      case VariableList::Locals:
                          r.I32(id);
                          break;
                      case VariableList::Instance:
                          if (id < nameLimit)
                              r.I32(id);
                          else
                          {
                              // The name follows only after -1, so the reader has to look at the
                              // id before it knows where the value begins.
                              r.I32(-1);
                              Debug_WriteString(r.Buffer(), Variable_GetName(id));
                          }
                          break;
                      }
                      Debug_WriteValue(v, r.Buffer());
                      ++n;
                  });
    r.Patch(at, n);
}

// The order here is lists, stacks, maps, queues, priorities, grids. It differs from the kind
// numbers in WriteDS and SetDSElement, where 1 is a map and 2 a stack, so the position in this
// list can't be used as a kind.
void WriteDSCounts(Reply& r)
{
    r.U32(uint32_t(g_DSLists.length));
    r.U32(uint32_t(g_DSStacks.length));
    r.U32(uint32_t(g_DSMaps.length));
    r.U32(uint32_t(g_DSQueues.length));
    r.U32(uint32_t(g_DSPriorities.length));
    r.U32(uint32_t(g_DSGrids.length));
}

void WriteInstanceList(Reply& r, bool entries)
{
    const int32_t at = r.Position();
    r.U32(0);
    uint32_t n = 0;
    // Without a current room, or when the entries were not asked for, the reserved count stays 0
    // and the list is still well formed. Only the room's active list is walked.
    if (CRoom* room = Room_GetCurrent(); room && entries)
        for (CInstance* i = room->m_active.head; i; i = i->m_pNext)
        {
            r.U32(uint32_t(i->m_id));
            r.U32(uint32_t(i->m_objectIndex));
            ++n;
        }
    r.Patch(at, n);
}

void WriteCapture(Reply& r)
{
    std::string text;
    // Taking the text empties the capture, so each piece of output reaches the peer in one reply
    // only. Nothing ever captured and an empty capture look the same on the wire: length 1 and a
    // single zero byte.
    if (!Debug_TakeCapture(&text))
    {
        Debug_WriteString(r.Buffer(), "");
        return;
    }
    r.U32(uint32_t(text.size() + 1));
    r.Buffer()->WriteBytes(text.c_str(), 1, int32_t(text.size() + 1));
}

void WriteStatus(Reply& r, Request& q)
{
    // Echoed unchanged behind the pause word, which lets the peer match the reply to its request.
    const uint32_t echo = q.U32();
    const int32_t flags = q.I32();
    r.U32(g_DebugLink.paused ? 1 : 0);
    r.U32(echo);
    // The layout depends on the major version of the loaded game: from 2 on, the separate frame
    // rates and the current one; below 2, a single average. The queued messages further down
    // follow the same test, so both must change together.
    if (g_Header.major >= 2)
    {
        r.U32(uint32_t(g_DebugLink.fpsRecord.size()));
        for (float f : g_DebugLink.fpsRecord)
            r.F32(f);
        r.I32(g_FrameTiming.fps);
        // Cleared once written, so the next status carries only the samples gathered since this
        // one.
        g_DebugLink.fpsRecord.clear();
    }
    else
    {
        // A sum of 180 over 3 samples gives 60. With no samples the answer is 0, which also avoids
        // dividing by zero.
        r.I32(g_DebugLink.fpsCount ? int32_t(g_DebugLink.fpsSum / float(g_DebugLink.fpsCount)) : 0);
        g_DebugLink.fpsSum = 0.0f;
        g_DebugLink.fpsCount = 0;
    }
    WriteMemory(r);
    if (g_Header.major >= 2)
    {
        const auto& messages = Debug_QueuedMessages();
        // Sixteen bits are enough because the queue holds at most kDebugQueueLimit messages, 4096.
        r.Put<uint16_t>(uint16_t(messages.size()));
        for (const DebugMessage& m : messages)
        {
            r.Put<uint16_t>(uint16_t(m.kind));
            r.U32(uint32_t(m.text.size() + 1));
            r.Buffer()->WriteBytes(m.text.c_str(), 1, int32_t(m.text.size() + 1));
        }
        // The reference above is to the live queue, so it may be emptied only after the loop has
        // written every message.
        Debug_ClearMessages();
    }
    WriteCapture(r);
    // Bit 1 switches remote profiling on, while bit 2 works the other way round and switches timed
    // waits off: flags of 3 give profiling on and timedWaits false. Both are set anew by each
    // status request, so a request with flags 0 undoes them.
    Profiler_SetRemote(&g_Profiler, (flags & 1) != 0);
    g_FrameTiming.timedWaits = (flags & 2) == 0;
    Profiler_WriteToBuffer(&g_Profiler, r.Buffer());
}

void WriteSelfOther(Reply& r, CInstance* who)
{
    // Self and other may be a plain object instead of an instance, so the kind is tested before
    // any instance field is read. An instance is sent as its id alone; anything else as 0xFFFFFFFF
    // followed by a value, which is unset for a null pointer.
    auto* object = reinterpret_cast<KXObjectBase*>(who);
    if (object && object->m_kind == OBJECT_KIND_CINSTANCE)
    {
        r.U32(uint32_t(who->m_id));
        return;
    }
    r.U32(0xFFFFFFFFu);
    RValue v;
    v.kind = object ? VALUE_OBJECT : VALUE_UNSET;
    v.pObj = object;
    Debug_WriteValue(&v, r.Buffer());
    // The object was only borrowed for writing. Resetting the kind keeps v from laying claim to it
    // when v goes out of scope.
    v.kind = VALUE_UNDEFINED;
}

// The callers of the running code, innermost first: the frames of this run,
// then the runs it was started from.
void WriteCallStack(Reply& r, VMContext* c)
{
    // The values on the stack come first with a count of their own, and the list of callers
    // follows.
    const int32_t values = r.Position();
    r.U32(0);
    struct Count
    {
        Reply* reply;
        uint32_t n;
    } stack{&r, 0};
    // The callback captures nothing, so the reply and the running count reach it through the user
    // pointer.
    VM_ForEachStackValue(
        c,
        [](const RValue* v, void* user)
        {
            auto* s = static_cast<Count*>(user);
            Debug_WriteValue(v, s->reply->Buffer());
            ++s->n;
        },
        &stack);
    r.Patch(values, stack.n);
    const int32_t at = r.Position();
    r.U32(0);
    uint32_t frames = 0;
    for (VMContext* run = c; run; run = run->previous)
    {
        const VMCallFrame* f = run->frame;
        // A frame saves its caller; the bottom frame of a run saves none.
        while (f && f->magic == VM_FRAME_MAGIC && f->savedCode && f->savedCode->m_code)
        {
            // What a frame saved describes its caller, so each step writes the calling code and
            // never the code that owns the frame. The innermost position is missing here because
            // WriteGameState has already sent it.
            r.U64(uint64_t(uintptr_t(f->savedCode->m_code->m_pBuffer)));
            r.U32(f->SavedPc());
            WriteSelfOther(r, f->savedSelf);
            WriteSelfOther(r, f->savedOther);
            // The caller's arguments lie just above its own frame.
            const auto* args = f->previousFrame ? reinterpret_cast<const RValue*>(f->previousFrame + 1) : nullptr;
            // Without a previous frame there is no place to find the arguments, so a count of 0 is
            // sent and none are read.
            const uint32_t argc = args ? f->savedArgCount : 0;
            r.U32(argc);
            for (uint32_t i = 0; i < argc; ++i)
                Debug_WriteValue(&args[i], r.Buffer());
            WriteVariables(r, f->savedLocals, VariableList::Locals);
            ++frames;
            // Callers lie at higher addresses. A previous frame at or below this one, null
            // included, or at or beyond the top of the stack ends the walk, so a damaged link
            // can't send it round in a circle.
            const auto* previous = reinterpret_cast<const uint8_t*>(f->previousFrame);
            if (previous <= reinterpret_cast<const uint8_t*>(f) || previous >= run->StackTop()) break;
            f = f->previousFrame;
        }
        // Adds the position at which an outer run stands while it waits for the run it started.
        // The first run is left out, as its position opens the paused block of the game state.
        if (run != c && run->Buffer() && run->Buffer()->m_pBuffer)
        {
            r.U64(uint64_t(uintptr_t(run->Buffer()->m_pBuffer)));
            r.U32(uint32_t(run->InstructionOffset()));
            WriteSelfOther(r, run->self);
            WriteSelfOther(r, run->other);
            r.U32(uint32_t(std::max(run->argCount, 0)));
            for (int32_t i = 0; i < run->argCount && run->args; ++i)
                Debug_WriteValue(&run->args[i], r.Buffer());
            WriteVariables(r, run->locals, VariableList::Locals);
            ++frames;
        }
    }
    r.Patch(at, frames);
}

void WriteGameState(Reply& r, int32_t flags, bool paused)
{
    // The paused block comes first and its shape depends on the flags. Locals (16) and the self
    // instance (32) leave a 0 word when not asked for, but an unwanted call stack (64) leaves
    // nothing, so the peer must remember which flags it sent. With no code running, one word of 64
    // set bits stands for the whole block.
    if (paused)
    {
        VMContext* c = g_VMCurrentContext;
        if (c && c->Buffer() && c->Buffer()->m_pBuffer)
        {
            r.U64(uint64_t(uintptr_t(c->Buffer()->m_pBuffer)));
            r.U32(uint32_t(c->InstructionOffset()));
            WriteSelfOther(r, c->self);
            WriteSelfOther(r, c->other);
            if (flags & 16)
                WriteVariables(r, c->locals, VariableList::Locals);
            else
                r.U32(0);
            auto* self = reinterpret_cast<KXObjectBase*>(c->self);
            if ((flags & 32) && self && self->m_kind == OBJECT_KIND_CINSTANCE)
            {
                r.U32(1);
                Debug_WriteInstance(r.Buffer(), c->self);
            }
            else
                r.U32(0);
            if (flags & 64) WriteCallStack(r, c);
        }
        else
            r.U64(0xFFFFFFFFFFFFFFFFull);
    }
    if (flags & 8)
        WriteVariables(r, g_pGlobal, VariableList::Globals);
    else
        r.U32(0);
    // A running game keeps its captured text for the status reply; taking it here would remove it
    // without sending it.
    if (paused) WriteCapture(r);
    WriteDSCounts(r);
    WriteInstanceList(r, (flags & 1) != 0);
    // The reply for a running game ends here, whatever the remaining flags ask for.
    if (!paused) return;
    if (flags & 2)
    {
        r.U32(38);
        for (int32_t id = 1; id < kRenderStateCount; ++id)
            r.U32(g_RenderStateManager.GetRenderState(id));
        r.U32(Draw_GetColour());
        // The clamp keeps the result within 0 to 255, and the fraction is dropped: an alpha of 0.5
        // gives 127.
        r.U32(uint32_t(std::clamp(Draw_GetAlpha(), 0.0f, 1.0f) * 255.0f));
        r.U32(0);
    }
    else
        r.U32(0);
    if (flags & 4)
    {
        // Both lists are gathered before anything is written because the two counts stand together
        // in front of the ids. Slots without a device texture are not listed.
        std::vector<int32_t> pages;
        for (int32_t id = 0; id < Texture_GetSlotCount(); ++id)
            if (TexturePage* page = Texture_GetSlot(id); page && page->texture) pages.push_back(id);
        std::vector<int32_t> surfaces;
        Surface_GetIds(surfaces);
        r.U32(uint32_t(pages.size()));
        r.U32(uint32_t(surfaces.size()));
        for (int32_t id : pages)
            r.I32(id);
        for (int32_t id : surfaces)
        {
            r.I32(id);
            r.I32(Surface_GetTexture(id));
        }
    }
    else
    {
        r.U32(0);
        r.U32(0);
    }
    // Taken and not just read, so an error is shown in one paused reply. Since replies for a
    // running game end earlier, the text waits until the game is paused.
    const std::string error = Debug_TakeLastError();
    Debug_WriteString(r.Buffer(), error.c_str());
}

// Writes the range header and then the elements it announces. The header may replace a negative
// start by 0, which is why its address is passed and the loop uses the changed value. The callback
// must write one whole element for each index.
template <typename Each> void Paged(Reply& r, int32_t size, int32_t start, Each each)
{
    const int32_t count = Debug_WriteRangeHeader(r.Buffer(), size, &start);
    for (int32_t i = 0; i < count && start + i < size; ++i)
        each(start + i);
}

void WriteDS(Reply& r, uint32_t kind, int32_t index, int32_t start)
{
    switch (kind)
    {
    case 0:
        if (CDS_List* l = g_DSLists.Get(index))
            return Paged(r, l->Size(), start, [&](int32_t i) { Debug_WriteValue(l->GetValue(i), r.Buffer()); });
        break;
    case 1:
        if (CDS_Map* m = g_DSMaps.Get(index))
        {
            // The lock is held over the whole walk, so the size in the header and the chain of
            // entries belong to the same state of the map.
            MutexLock hold(DS_GetMutex());
            CDS_Map::Entry* e = m->First();
            int32_t s = start;
            const int32_t count = Debug_WriteRangeHeader(r.Buffer(), m->Size(), &s);
            // Map entries have no index, so the start is reached by stepping from the first one.
            // Asking for a later page therefore costs more steps.
            for (int32_t i = 0; i < s && e; ++i)
                e = m->Next(e);
            for (int32_t i = 0; i < count; ++i)
            {
                if (!e)
                {
                    g_pDebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", m->Size(), s, count);
                    continue;
                }
                Debug_WriteValue(&e->key, r.Buffer());
                Debug_WriteValue(&e->value, r.Buffer());
                e = m->Next(e);
            }
            return;
        }
        break;
    case 2:
        // Elements are numbered from the top: with 5 items on the stack, index 0 is m_items[4].
        if (CDS_Stack* st = g_DSStacks.Get(index))
            return Paged(r, st->Size(), start,
                         [&](int32_t i) { Debug_WriteValue(&st->m_items[st->m_count - 1 - i], r.Buffer()); });
        break;
    case 3:
        // Index 0 is the front of the queue, which lies at m_head and not at the start of the
        // array.
        if (CDS_Queue* qu = g_DSQueues.Get(index))
            return Paged(r, qu->Size(), start,
                         [&](int32_t i) { Debug_WriteValue(&qu->m_items[qu->m_head + i], r.Buffer()); });
        break;
    case 4:
        if (CDS_Priority* p = g_DSPriorities.Get(index))
            return Paged(r, p->Size(), start,
                         [&](int32_t i)
                         {
                             Debug_WriteValue(&p->m_values[i], r.Buffer());
                             // A priority is kept as given: each number kind as a double.
                             double priority = 0.0;
                             Debug_NumberOf(p->m_priorities[i], &priority);
                             r.F64(priority);
                         });
        break;
    case 5:
        if (CDS_Grid* g = g_DSGrids.Get(index))
        {
            r.U32(uint32_t(g->m_width));
            r.U32(uint32_t(g->m_height));
            int32_t n;
            // For a grid the start is a column. A negative start asks for everything, which is
            // granted up to 400 cells: 20 by 20 is sent whole, while 21 by 20 gives its dimensions
            // and 0 columns, and the peer can then ask for one column at a time. The product is
            // formed in 64 bits so that large dimensions can't overflow.
            if (start < 0)
            {
                n = int64_t(g->m_width) * g->m_height <= 400 ? g->m_width : 0;
                start = 0;
            }
            else
                n = start < g->m_width ? 1 : 0;
            r.U32(uint32_t(n));
            // Cells go out column by column, with y running fastest.
            for (int32_t x = start; x < start + n; ++x)
                for (int32_t y = 0; y < g->m_height; ++y)
                    Debug_WriteValue(g->Cell(x, y), r.Buffer());
            return;
        }
        break;
    default:
        break;
    }
    // Reached for an unknown kind or an index that names no structure. The word stands where the
    // size would be, and nothing follows it.
    r.U32(0xFFFFFFFFu);
}

bool SetDSElement(uint32_t kind, int32_t index, int32_t x, int32_t y, const RValue* value)
{
    RValue* slot = nullptr;
    // These three describe the container that owns the slot and are set together with it in each
    // case below, because DS_StoreValue needs them beside the slot.
    DS_GCProxy** proxy = nullptr;
    int32_t proxyKind = 0;
    void* structure = nullptr;
    switch (kind)
    {
    case 0:
        // An index out of range leaves the slot null, which is reported as failure and changes
        // nothing. The numbering in all cases is that of WriteDS, so the peer can write back to
        // the position it was shown; only grids use y.
        if (CDS_List* l = g_DSLists.Get(index); l && x >= 0 && x < l->Size())
            slot = l->GetValue(x), proxy = &l->m_pProxy, proxyKind = DS_KIND_LIST, structure = l;
        break;
    case 1:
        if (CDS_Map* m = g_DSMaps.Get(index); m && x >= 0 && x < m->Size())
        {
            CDS_Map::Entry* e = m->First();
            for (int32_t i = 0; i < x && e; ++i)
                e = m->Next(e);
            // Only the value can be replaced, the key stays as it is. A map has no numbered
            // access, so the entry is found by stepping in the same order as when it was listed.
            if (e) slot = &e->value, proxy = &m->m_pProxy, proxyKind = DS_KIND_MAP, structure = m;
        }
        break;
    case 2:
        if (CDS_Stack* s = g_DSStacks.Get(index); s && x >= 0 && x < s->Size())
            slot = &s->m_items[s->m_count - 1 - x], proxy = &s->m_pProxy, proxyKind = DS_KIND_STACK, structure = s;
        break;
    case 3:
        if (CDS_Queue* q = g_DSQueues.Get(index); q && x >= 0 && x < q->Size())
            slot = &q->m_items[q->m_head + x], proxy = &q->m_pProxy, proxyKind = DS_KIND_QUEUE, structure = q;
        break;
    case 4:
        if (CDS_Priority* p = g_DSPriorities.Get(index); p && x >= 0 && x < p->Size())
            slot = &p->m_values[x], proxy = &p->m_pProxy, proxyKind = DS_KIND_PRIORITY, structure = p;
        break;
    case 5:
        if (CDS_Grid* g = g_DSGrids.Get(index); g && g->Inside(x, y))
            slot = g->Cell(x, y), proxy = &g->m_pProxy, proxyKind = DS_KIND_GRID, structure = g;
        break;
    default:
        break;
    }
    if (!slot) return false;
    MutexLock hold(DS_GetMutex());
    DS_StoreValue(*proxy, proxyKind, structure, slot, value);
    return true;
}

void WriteBufferItem(Reply& r, int32_t index, uint32_t block)
{
    r.U32(uint32_t(index));
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        r.U32(0xFFFFFFFFu);
        return;
    }
    const int32_t size = b->Size();
    // Buffers are sent in blocks of 1024 bytes. For a size of 2500, block 1 gives offset 1024 and
    // 1024 bytes, and block 2 gives offset 2048 and 452 bytes. The multiplication is done in 64
    // bits because the block number comes from the peer.
    int64_t offset = int64_t(block) * 1024;
    // A block past the end is replaced by the last one: block 9 of 2500 bytes becomes offset 2048.
    // Using size - 1 matters for exact multiples, where 2048 bytes must give offset 1024 and not
    // an empty block at 2048. The offset used is sent along, so the peer can see the change.
    if (offset >= size) offset = size > 0 ? int64_t((size - 1) / 1024) * 1024 : 0;
    const int32_t count = int32_t(std::max<int64_t>(0, std::min<int64_t>(size - offset, 1024)));
    r.U32(uint32_t(size));
    r.U32(b->Type());
    r.U32(uint32_t(b->Alignment()));
    r.U32(uint32_t(b->Position()));
    r.U32(uint32_t(offset));
    r.U32(uint32_t(count));
    if (count > 0) r.Buffer()->WriteBytes(b->Data() + offset, 1, count);
}

void WriteImage(Reply& r, int32_t id, bool isTexture)
{
    int32_t texture = id;
    int32_t surface = -1;
    if (!isTexture)
    {
        surface = id;
        // A surface is read through its texture. A surface that doesn't exist gives -1, which
        // leads to the refusal below.
        texture = Surface_Exists(id) ? Surface_GetTexture(id) : -1;
    }
    TexturePage* page = texture >= 0 ? Texture_GetSlot(texture) : nullptr;
    DeviceTexture* t = page ? page->texture : nullptr;
    // Only render targets within the size limit are read back. The byte size is worked out in 64
    // bits, since width times height times 4 may not fit in 32. A refusal is the single word -1 in
    // place of the texture id.
    if (!t || !t->renderTarget || uint64_t(t->width) * t->height * 4 > kDebugMaxImageBytes)
    {
        r.I32(-1);
        return;
    }
    // Drawing still waiting in the batch has to reach the texture before its pixels are read.
    Graphics_FlushBatch();
    uint8_t* pixels = Graphics_ReadTexturePixels(t, 0, 0, int32_t(t->width), int32_t(t->height));
    if (!pixels)
    {
        r.I32(-1);
        return;
    }
    const uint32_t bytes = t->width * t->height * 4;
    r.I32(texture);
    r.I32(surface);
    r.U32(t->width);
    r.U32(t->height);
    r.U32(bytes);
    r.Buffer()->WriteBytes(pixels, 1, int32_t(bytes));
    // The pixel block belongs to the caller of the read, so it is freed once its bytes are in the
    // reply.
    MemoryManager::Free(pixels);
}

// Writes the body for one command, without header or size. That lets Debug_BuildReply use it both
// for a single command and for several in a row under one header. Each case must read exactly the
// parameters of its command, because in a bundle the next command begins right behind them.
void ReadCommand(uint32_t command, Reply& r, Request& q)
{
    switch (command)
    {
    case 1:
        WriteStatus(r, q);
        return;
    case 7:
    {
        const uint32_t n = q.Count(q.U32(), 4);
        // The count sent back is the limited one, so it matches the number of entries that follow
        // even when the request promised more.
        r.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const int32_t id = q.I32();
            r.U32(uint32_t(id));
            CInstance* inst = Instance_FindById(id);
            // An instance marked dead can still be found by its id, but it is reported as missing,
            // with a 0 behind the echoed id.
            if (inst && !(inst->m_instanceFlags & INST_DEAD))
            {
                r.U32(1);
                Debug_WriteInstance(r.Buffer(), inst);
            }
            else
                r.U32(0);
        }
        return;
    }
    case 8:
    {
        const uint32_t n = q.Count(q.U32(), 8);
        r.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint64_t address = q.U64();
            r.U64(address);
            // Only an object the collector knows: the peer never hands us a pointer.
            if (IsLiveObject(address))
            {
                r.U32(1);
                WriteMembers(r, reinterpret_cast<KXObjectBase*>(uintptr_t(address)));
            }
            else
                r.U32(0);
        }
        return;
    }
    case 10:
    {
        const uint32_t n = q.Count(q.U32(), 16);
        r.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            // The first word of each entry is echoed, so the peer can tell which watch a value
            // belongs to.
            r.U32(q.U32());
            DebugExpression expression;
            size_t pos = q.Position();
            RValue value;
            RValue_InitUnset(&value);
            if (Debug_ReadExpression(q.Data(), q.Size(), &pos, &expression))
                Debug_EvaluateWatch(expression, &value);
            else
                RValue_SetString(&value, "Unable to evaluate");
            // The expression reader works on a position of its own. The request is then moved by
            // the same distance, which brings it to the next entry.
            q.Skip(pos - q.Position());
            Debug_WriteValue(&value, r.Buffer());
            RValue_Free(&value);
        }
        return;
    }
    case 11:
    {
        const int32_t flags = q.I32();
        // The pause word comes first because the rest of the layout depends on it: memory figures,
        // code position and last error exist only in a paused reply.
        r.U32(g_DebugLink.paused ? 1 : 0);
        if (g_DebugLink.paused) WriteMemory(r);
        WriteGameState(r, flags, g_DebugLink.paused);
        return;
    }
    case 12:
    {
        const uint32_t n = q.Count(q.U32(), 12);
        r.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint64_t address = q.U64();
            // Read and dropped. The word is part of each 12-byte entry, so leaving it unread would
            // shift all the entries behind it.
            q.I32();
            r.U64(address);
            // Only an array the collector holds: the peer never hands us a pointer.
            RValueArray* a = FindArray(address);
            // An address that names no array, or an array without storage, gives length 0 and no
            // values, so the entry keeps its place in the reply.
            const int32_t length = a && a->m_Array ? std::max(a->m_Length, 0) : 0;
            r.U32(uint32_t(length));
            r.U32(0);
            r.U32(uint32_t(length));
            for (int32_t k = 0; k < length; ++k)
                Debug_WriteValue(&a->m_Array[k], r.Buffer());
        }
        return;
    }
    case 13:
    {
        const uint32_t n = q.Count(q.U32(), 12);
        r.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t kind = q.U32();
            const int32_t index = q.I32();
            const int32_t start = q.I32();
            r.U32(kind);
            r.U32(uint32_t(index));
            // A negative start is shown to the peer as 0, but WriteDS gets the original, since
            // there a negative start asks for the whole structure if it is small enough.
            r.U32(uint32_t(std::max(start, 0)));
            WriteDS(r, kind, index, start);
        }
        return;
    }
    // Reached only from a bundle, as a single command 15 is answered in Debug_BuildReply itself.
    case 15:
        r.U32(uint32_t(g_DebugLink.pickedId));
        return;
    case 16:
    {
        const uint32_t n = q.Count(q.I32(), 8);
        r.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const int32_t index = q.I32();
            const uint32_t block = q.U32();
            WriteBufferItem(r, index, block);
        }
        return;
    }
    case 17:
    {
        const uint32_t kind = q.U32();
        const int32_t index = q.I32();
        const int32_t x = q.I32();
        const int32_t y = q.I32();
        const uint32_t valueKind = q.U32();
        RValue value;
        // The kind word decides how the rest is read: 1 is a length and text, anything else a
        // double.
        if (valueKind == 1)
        {
            const std::string text = q.String();
            RValue_SetString(&value, text.c_str());
        }
        else
            value = RValue(q.F64());
        r.U32(SetDSElement(kind, index, x, y, &value) ? 1 : 0);
        RValue_Free(&value);
        return;
    }
    case 18:
    {
        const uint32_t n = q.Count(q.I32(), 8);
        r.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const int32_t id = q.I32();
            const uint32_t isTexture = q.U32();
            WriteImage(r, id, isTexture != 0);
        }
        return;
    }
    // A bundle inside a bundle ends up here, because 19 has no case of its own, so bundles can't
    // nest.
    default:
        g_pDebugConsole->Output("Debug_ReadCommand: unknown command %d\n", int32_t(command));
        return;
    }
}

// Describes the static parts of the game: code blocks, objects with their events, scripts,
// built-in functions, rooms and timelines, in this fixed order, each section opened by its own tag
// word. Code addresses are sent as plain numbers, in the same form as in the call stack and game
// state, so the peer can match a running position to a name.
void WriteGameData(Reply& r)
{
    Header(r, 2);
    r.U32(0x5645525Fu);
    r.U32(17);
    r.U32(0);
    r.U32(0x434F4445u);
    const int32_t codes = Code_Count();
    r.U32(uint32_t(std::max(codes, 0)));
    for (int32_t i = 0; i < codes; ++i)
    {
        CCode* code = Code_GetByIndex(i);
        // An empty slot still gets an entry, with its position as the index and the name "<null>",
        // so the count sent before the loop stays right.
        r.U32(uint32_t(code ? code->m_index : i));
        Debug_WriteString(r.Buffer(), code ? code->m_name : nullptr);
    }
    g_pDebugConsole->Output("%d code buffers added (%d)\n", codes, r.Position());
    r.U32(0x4F424A5Fu);
    const int32_t objectAt = r.Position();
    r.U32(0);
    uint32_t objects = 0;
    for (int32_t i = 0; i < g_ObjectCount; ++i)
    {
        CObjectDef* def = Object_FindByIndex(i);
        // Indexes without an object are skipped, so the number written is counted here and patched
        // in later.
        if (!def) continue;
        r.U32(def->m_index);
        r.U32(def->m_flags);
        r.U32(uint32_t(def->m_sprite));
        r.U32(uint32_t(def->m_mask));
        r.U32(uint32_t(def->m_depth));
        r.U32(uint32_t(def->m_parentIndex));
        Debug_WriteString(r.Buffer(), def->m_name);
        // The event lists (inherited events included), in subtype order.
        std::vector<std::pair<int32_t, const CEvent*>> events[15];
        for (auto& e : def->m_events)
        {
            // The key holds the event type in its upper 32 bits and the subtype in the lower:
            // 0x0000000300000002 is type 3, subtype 2. Types of 15 and above have no list and are
            // left out.
            const uint32_t type = uint32_t(e.k >> 32);
            if (type < 15) events[type].emplace_back(int32_t(uint32_t(e.k)), e.v);
        }
        // All 15 lists are written, the empty ones as a 0 count, because only its position tells
        // the peer which type a list belongs to.
        for (auto& list : events)
        {
            std::sort(list.begin(), list.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            r.U32(uint32_t(list.size()));
            for (const auto& [subtype, event] : list)
            {
                const CCode* code = event ? event->m_code : nullptr;
                r.U32(uint32_t(subtype));
                r.U32(uint32_t(code ? code->m_index : -1));
                r.U64(code && code->m_code ? uint64_t(uintptr_t(code->m_code->m_pBuffer)) : 0);
                Debug_WriteString(r.Buffer(), code ? code->m_name : nullptr);
            }
        }
        ++objects;
    }
    r.Patch(objectAt, objects);
    r.U32(0x53435254u);
    const int32_t scripts = Script_GetCount();
    const int32_t scriptAt = r.Position();
    r.U32(0);
    uint32_t scriptCount = 0;
    for (int32_t i = 0; i < scripts; ++i)
    {
        CScript* s = Script_Get(i);
        if (!s) continue;
        // A script with a code block: its index, address and end (0 and 0
        // without byte code, as events give); one without (every script of a
        // compiled game): 0xFFFFFFFF alone.
        if (const CCode* code = s->m_code)
        {
            const bool bytes = code->m_code && code->m_code->m_pBuffer;
            const uint64_t address = bytes ? uint64_t(uintptr_t(code->m_code->m_pBuffer)) : 0;
            r.U32(uint32_t(code->m_index));
            r.U64(address);
            r.U64(bytes ? address + uint64_t(code->m_code->m_size) : 0);
        }
        else
            r.U32(0xFFFFFFFFu);
        Debug_WriteString(r.Buffer(), s->m_name);
        ++scriptCount;
    }
    r.Patch(scriptAt, scriptCount);
    r.U32(0x46554E43u);
    r.U32(uint32_t(std::max(g_BuiltinFunctionCount, 0)));
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        Debug_WriteString(r.Buffer(), Function_GetName(&g_BuiltinFunctions[i]));
    const int32_t namedAt = r.Position();
    r.I32(0);
    uint32_t named = 0;
    // Only scripts that exist and have a non-empty name are listed. Each carries its id, the
    // script index plus 100000, so gaps in the numbering do no harm.
    for (int32_t i = 0; i < scripts; ++i)
        if (const char* name = Script_GetName(i); name && *name && Script_Get(i))
        {
            r.I32(i + 100000);
            Debug_WriteString(r.Buffer(), name);
            ++named;
        }
    r.Patch(namedAt, named);
    r.U32(0x43434F44u);
    const int32_t rooms = Room_Count();
    r.U32(uint32_t(std::max(rooms, 0)));
    auto codeAddress = [](const CCode* code) -> uint64_t
    { return code && code->m_code ? uint64_t(uintptr_t(code->m_code->m_pBuffer)) : 0; };
    uint32_t instanceName = 0; // the debug-information file's names run on across rooms
    for (int32_t i = 0; i < rooms; ++i)
    {
        Debug_WriteString(r.Buffer(), Room_GetName(i));
        CRoom* room = Room_Get(i);
        const CCode* creation = room ? room->m_pCreationCode.get() : nullptr;
        if (creation)
        {
            r.U32(uint32_t(creation->m_index));
            r.U64(codeAddress(creation));
        }
        else
            r.U32(0xFFFFFFFFu);
        const int32_t countAt = r.Position();
        r.U32(0);
        uint32_t withCode = 0;
        if (room && room->m_instanceRecords)
            for (const RoomInstanceRecord& record : *room->m_instanceRecords)
            {
                // The skip must come before the name counter below moves: names are used up only
                // by instances with creation code, and counting one without it would shift all the
                // later names.
                if (record.creationCode < 0) continue;
                const CCode* code = Code_GetByIndex(record.creationCode);
                r.U32(uint32_t(record.creationCode));
                r.U64(codeAddress(code));
                Debug_WriteString(r.Buffer(), Debug_GetInstanceName(instanceName++));
                r.U32(uint32_t(record.id));
                ++withCode;
            }
        r.Patch(countAt, withCode);
    }
    r.U32(0x544D4C4Eu);
    const int32_t timelines = std::max(TimeLine_Count(), 0);
    r.U32(uint32_t(timelines));
    for (int32_t i = 0; i < timelines; ++i)
    {
        Debug_WriteString(r.Buffer(), TimeLine_GetName(i));
        const CTimeLine* t = TimeLine_Get(i);
        const int32_t moments = t ? t->GetMomentCount() : 0;
        r.U32(uint32_t(moments));
        for (int32_t m = 0; m < moments; ++m)
        {
            r.U32(uint32_t(t->GetMomentTime(m)));
            // A moment's own event has a code block; a script moment has none here.
            const uintptr_t code = t->GetMomentCode(m);
            const CEvent* event = code && !(code & 1) ? reinterpret_cast<const CEvent*>(code) : nullptr;
            const CCode* block = event ? event->m_code : nullptr;
            r.U32(uint32_t(block ? block->m_index : -1));
            r.U64(block && block->m_code ? uint64_t(uintptr_t(block->m_code->m_pBuffer)) : 0);
        }
    }
    Finish(r);
}
} // namespace

void Debug_WriteString(IBuffer* b, const char* text)
{
    if (!text) text = "<null>";
    // The length includes the closing zero: "abc" is sent as 4 and four bytes. A null pointer
    // becomes the visible text "<null>", so the peer reads a valid string in either case.
    const uint32_t n = uint32_t(std::strlen(text) + 1);
    b->WriteBytes(&n, 4, 1);
    b->WriteBytes(text, 1, int32_t(n));
}

void Debug_WriteValue(const RValue* value, IBuffer* b)
{
    // A null pointer is written as a default-constructed value, so callers can pass on the result
    // of a lookup without testing it.
    RValue undefined;
    if (!value) value = &undefined;
    const uint32_t kindWord = value->kind;
    b->WriteBytes(&kindWord, 4, 1);
    // The whole kind word is sent, but only its low 28 bits choose the payload. Flags in the top
    // four bits reach the peer and don't disturb the choice.
    switch (kindWord & 0x0FFFFFFFu)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        // A bool is kept as a double like a real, so both take 8 bytes.
        b->WriteBytes(&value->val, 8, 1);
        break;
    case VALUE_STRING:
        Debug_WriteString(b, value->pString ? RValue_StringOrEmpty(value) : nullptr);
        break;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        // Sent as the raw 64 bits. For an array this is the number the peer hands back with
        // command 12 to see the elements.
        b->WriteBytes(&value->v64, 8, 1);
        break;
    case VALUE_OBJECT:
    {
        // An object is sent as address and kind, not as its contents, which also keeps objects
        // that refer to each other from recursing. The peer asks for the members with command 8
        // and this address. A null object gives 0 and 0.
        const uint64_t address = uint64_t(uintptr_t(value->pObj));
        const int32_t kind = value->pObj ? value->pObj->m_kind : 0;
        b->WriteBytes(&address, 8, 1);
        b->WriteBytes(&kind, 4, 1);
        break;
    }
    case VALUE_INT32:
        b->WriteBytes(&value->v32, 4, 1);
        break;
    // Other kinds, such as undefined and unset, consist of the kind word alone.
    default:
        break;
    }
}

// Writes size and count, and returns the count of elements the caller must then write, at most 50.
// A negative start means everything if it fits: size 30 gives 30, size 120 gives 0 and so only
// reports the size. Otherwise it is one page: size 120 gives 50 from start 0 and 20 from start
// 100. A negative start is changed to 0 for the caller.
int32_t Debug_WriteRangeHeader(IBuffer* b, int32_t size, int32_t* start)
{
    int32_t count;
    if (*start < 0)
    {
        *start = 0;
        count = size <= 50 ? size : 0;
    }
    else
    {
        count = size - *start;
        if (count >= 51) count = 50;
        // A start past the end names no element.
        if (count < 0) count = 0;
    }
    const uint32_t words[2] = {uint32_t(size), uint32_t(count)};
    b->WriteBytes(words, 4, 2);
    return count;
}

// Writes one instance as a long run of fields in fixed order, ending with its variables. Parts the
// instance lacks are filled with defaults instead of being left out, so the fields in front of the
// variables keep their places. The instance must not be null.
void Debug_WriteInstance(IBuffer* b, CInstance* i)
{
    auto u32 = [&](uint32_t v) { b->WriteBytes(&v, 4, 1); };
    auto f32 = [&](float v) { b->WriteBytes(&v, 4, 1); };
    u32(uint32_t(i->m_id));
    u32(uint32_t(i->m_objectIndex));
    for (float v : {i->m_x, i->m_y, i->m_direction, i->m_friction, i->m_gravity, i->m_gravityDirection, i->m_hspeed,
                    i->m_vspeed, i->m_speed, i->m_xprevious, i->m_yprevious})
        f32(v);
    // A negative index means no sprite, and the lookup may also find none. Frame count, size and
    // origin are then sent as 0.
    CSprite* sprite = i->m_spriteIndex >= 0 ? Sprite_Get(i->m_spriteIndex) : nullptr;
    u32(uint32_t(i->m_spriteIndex));
    f32(i->m_imageAlpha);
    f32(i->m_imageAngle);
    u32(i->m_imageBlend);
    f32(i->m_imageIndex);
    u32(uint32_t(sprite ? sprite->m_numFrames : 0));
    f32(i->m_imageSpeed);
    f32(i->m_imageXScale);
    f32(i->m_imageYScale);
    // Twelve words are written whatever INSTANCE_ALARMS is, with -1 for alarms that don't exist,
    // so the fields behind them don't move.
    for (int32_t a = 0; a < 12; ++a)
        u32(uint32_t(a < INSTANCE_ALARMS ? i->m_alarm[a] : -1));
    // Path and timeline data live in a separate block that an instance may not have. The defaults
    // then say no path: index 0xFFFFFFFF, scale 1 and the rest 0.
    const InstancePathTimeline* pt = i->m_pPathTimeline;
    u32(pt ? uint32_t(pt->pathIndex) : 0xFFFFFFFFu);
    f32(pt ? pt->pathPosition : 0.0f);
    f32(pt ? pt->pathPositionPrevious : 0.0f);
    u32(pt ? uint32_t(pt->pathEndAction) : 0u);
    f32(pt ? pt->pathScale : 1.0f);
    f32(pt ? pt->pathSpeed : 0.0f);
    f32(pt ? pt->pathOrientation : 0.0f);
    f32(i->m_xstart);
    f32(i->m_ystart);
    u32((i->m_instanceFlags & INST_PERSISTENT) ? 1 : 0);
    f32(i->m_depth);
    u32((i->m_instanceFlags & INST_VISIBLE) ? 1 : 0);
    u32(uint32_t(i->m_maskIndex));
    u32((i->m_instanceFlags & INST_SOLID) ? 1 : 0);
    // The box is only marked dirty when something changes it, so it is worked out before its four
    // edges are read; otherwise they could be out of date.
    if (i->m_instanceFlags & INST_BBOX_DIRTY) i->ComputeBoundingBox(true);
    f32(i->m_bboxTop);
    f32(i->m_bboxBottom);
    f32(i->m_bboxLeft);
    f32(i->m_bboxRight);
    // Size and origin are scaled: a sprite 32 wide at scale 2 gives 64, and a mirrored one at
    // scale -1 gives -32.
    f32(sprite ? float(sprite->m_width) * i->m_imageXScale : 0.0f);
    f32(sprite ? float(sprite->m_height) * i->m_imageYScale : 0.0f);
    f32(sprite ? float(sprite->m_xOrigin) * i->m_imageXScale : 0.0f);
    f32(sprite ? float(sprite->m_yOrigin) * i->m_imageYScale : 0.0f);
    // Physics through the instance's own variables; without a body every figure is 0.
    static const struct
    {
        const char* name;
        bool number; // f32, else a 0 or 1 word
    } kPhysics[] = {
        {"phy_active", false},        {"phy_fixed_rotation", false}, {"phy_angular_velocity", true},
        {"phy_linear_velocity_x", true}, {"phy_linear_velocity_y", true}, {"phy_speed_x", true},
        {"phy_speed_y", true},        {"phy_position_x", true},      {"phy_position_y", true},
        {"phy_rotation", true},       {"phy_bullet", false},         {"phy_com_x", true},
        {"phy_com_y", true},          {"phy_dynamic", false},        {"phy_kinematic", false},
        {"phy_inertia", true},        {"phy_mass", true},            {"phy_sleeping", false},
    };
    for (const auto& field : kPhysics)
    {
        double v = 0.0;
        // Without a physics object no variable is asked at all, and v stays 0. It also stays 0
        // when a name is unknown, the read fails or the result is not a number.
        if (i->m_pPhysicsObject)
        {
            const int32_t id = Variable_FindBuiltin(field.name);
            RValue out;
            if (id >= 0 && Variable_GetBuiltin(i, id, ARRAY_INDEX_NONE, &out))
            {
                const uint32_t kind = out.Kind();
                if (kind == VALUE_REAL || kind == VALUE_BOOL) v = out.val;
                else if (kind == VALUE_INT32) v = out.v32;
                else if (kind == VALUE_INT64) v = double(out.v64);
            }
            RValue_Free(&out);
        }
        if (field.number)
            f32(float(v));
        else
            u32(v != 0.0 ? 1 : 0);
    }
    u32(pt ? uint32_t(pt->timelineIndex) : 0xFFFFFFFFu);
    u32((i->m_instanceFlags & INST_TIMELINE_RUNNING) ? 1 : 0);
    f32(pt ? pt->timelineSpeed : -1.0f);
    f32(pt ? pt->timelinePosition : -1.0f);
    u32((i->m_instanceFlags & INST_TIMELINE_LOOP) ? 1 : 0);
    // This field exists only from major version 2 on, so the record is 4 bytes longer there.
    if (g_Header.major >= 2) f32(float(i->m_layer));
    RValue sequence;
    if (i->m_pSequenceInstance)
    {
        sequence.kind = VALUE_OBJECT;
        sequence.pObj = i->m_pSequenceInstance;
    }
    Debug_WriteValue(&sequence, b);
    // The sequence was only borrowed, so the kind is reset before the value goes out of scope.
    sequence.kind = VALUE_UNDEFINED;
    // WriteVariables needs a Reply to patch its count, and here there is only a plain buffer. The
    // list is built on its own, where the patch position counts from its own start, and then
    // appended as bytes.
    Reply scratch;
    WriteVariables(scratch, reinterpret_cast<KXObjectBase*>(i), VariableList::Instance);
    const std::string bytes = scratch.Bytes();
    b->WriteBytes(bytes.data(), 1, int32_t(bytes.size()));
}

// Builds the answer to a query without sending it. An empty string means the command has no reply,
// which ProcessDebugPacket takes as nothing to send.
std::string Debug_BuildReply(const uint8_t* request, size_t length)
{
    Request q(request, length);
    // The command is the fourth word of the request, at byte 12; its parameters follow directly.
    q.Skip(12);
    const uint32_t command = q.U32();
    Reply r;
    switch (command)
    {
    case 1:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18:
        Header(r, command);
        ReadCommand(command, r, q);
        break;
    case 19:
    {
        Header(r, command);
        // A bundle runs several commands under one header and one size. Each part begins with its
        // echoed command number, and parts have no length of their own, so both sides must know
        // each layout to find the next one.
        const uint32_t n = q.Count(q.I32(), 4);
        r.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t sub = q.U32();
            r.U32(sub);
            ReadCommand(sub, r, q);
        }
        break;
    }
    case 2:
        // Writes its own header and size, so it returns before the common Finish below.
        WriteGameData(r);
        return r.Bytes();
    case 15:
        Header(r, 15);
        r.U32(uint32_t(g_DebugLink.pickedId));
        break;
    case 21:
    {
        // This reply has no command word: the debug data starts straight after magic and size, at
        // byte 8. When there is no data, a single 0 word takes its place and the packet is 12
        // bytes long.
        r.U32(kDebugMagic);
        r.U32(0);
        if (g_WAD.debugBase && g_WAD.debugSize)
            r.Buffer()->WriteBytes(g_WAD.debugBase, int32_t(g_WAD.debugSize), 1);
        else
            r.U32(0);
        Finish(r);
        g_pDebugConsole->Output("Debug_SendKXDebug: packet size %d\n", r.Buffer()->UsedSize());
        return r.Bytes();
    }
    default:
        return std::string();
    }
    Finish(r);
    return r.Bytes();
}

void ProcessDebugPacket(const uint8_t* request, size_t length)
{
    Request q(request, length);
    q.Skip(12);
    const uint32_t command = q.U32();
    // Read for each command but used only by the step command; a request without it gives 0.
    const int32_t parameter = q.I32();
    switch (command)
    {
    case 3:
        // Pausing also clears the remembered step line and source, so an earlier step has no
        // starting point left when the game goes on.
        Profiler_SetPaused(&g_Profiler, true);
        g_DebugLink.paused = true;
        g_RunGlobals.debuggerPaused = true;
        g_DebugLink.stepSource = nullptr;
        g_DebugLink.stepLine = -1;
        return;
    case 4:
        Debug_SetPaused(false);
        return;
    case 6:
        if (VMContext* c = g_VMCurrentContext)
        {
            // A step is measured from where the code stands now, so line, source and depth are
            // recorded before the pause flags are cleared.
            const VMLineEntry* entry = Debug_FindLineEntry(c->Lines(), c->InstructionOffset());
            g_DebugLink.stepLine = Debug_GetLineNumber(entry, c->Source(), nullptr);
            g_DebugLink.stepSource = c->Source();
            int32_t depth = 0;
            for (VMContext* k = c; k; k = k->previous)
                depth += 1 + k->callDepth;
            g_DebugLink.stepDepth = depth;
        }
        else
        {
            g_DebugLink.stepLine = -1;
            g_DebugLink.stepSource = nullptr;
            g_DebugLink.stepDepth = 0;
        }
        g_DebugLink.paused = false;
        g_RunGlobals.debuggerPaused = false;
        Profiler_SetPaused(&g_Profiler, false);
        g_DebugLink.stepKind = parameter;
        g_DebugVMCheck = 1;
        VM_BreakChains();
        return;
    case 9:
        // Receives the whole packet, header included, and not the position already reached here.
        Debug_SetBreakpoints(request, length);
        return;
    case 14:
        g_DebugLink.suspended = true;
        // The breakpoint words are put back before the restart is requested, and a paused game is
        // released last so that it can go on to carry it out.
        Debug_RestoreBreakpointWords();
        Command_GameRestart();
        if (g_DebugLink.paused) Debug_SetPaused(false);
        return;
    case 20:
        // Only leaves a request in the link state; nothing is shut down from inside the packet
        // handler.
        g_DebugLink.quitRequest = true;
        g_pReleaseConsole->Output("Got Debugger quit command\n");
        return;
    case 1:
    // This list must agree with the cases in Debug_BuildReply: a query added only there would be
    // logged as unknown below and never answered.
    case 2:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 21:
    {
        const std::string reply = Debug_BuildReply(request, length);
        if (!reply.empty()) Debug_SendReply(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        return;
    }
    default:
        g_pReleaseConsole->Output("ProcessDebugPacket called with unknown command %d\n", int32_t(command));
        return;
    }
}
