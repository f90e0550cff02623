/*
 * Builds a little-endian container file in memory: a tag and a size word, then chunks that each
 * have a four-letter tag, a size word and a payload. The Add methods append one chunk each and lay
 * out its records, writing references as zero words with fix-ups. Strings gather in a shared pool.
 * Build fills that pool, fixes the chunk positions, links the reference chains and patches the
 * fix-ups into the output. Chunks appear in the file in the order they were added. Sequence
 * records need the chunks before them finished and the string pool after them.
 */
#include "DataFile/Writer.h"

#include <functional>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace DataFile
{

// ---------------------------------------------------------------------------
// Chunk

void Chunk::Put(uint32_t pos, const void* data, size_t n)
{
    // Writing past the end grows the payload, and a gap between the old end and pos reads as
    // zeros: with 4 bytes present, a 2-byte write at 8 leaves a size of 10 and zeros at 4 to 7.
    // The data must not lie in this chunk's own buffer, since the resize can move it.
    if (pos + n > m_bytes.size()) m_bytes.resize(pos + n);
    // An empty vector may hand over a null pointer, which memcpy must not be given even for a
    // length of 0.
    if (n) std::memcpy(m_bytes.data() + pos, data, n);
}

// Appends at the current end and returns the offset where the data starts, counted from the
// payload's first byte. The append methods below return the same kind of offset, so a caller can
// set the field later or make a reference to it.
uint32_t Chunk::Bytes(const void* data, size_t n)
{
    uint32_t pos = Size();
    Put(pos, data, n);
    return pos;
}

// Reserves a zeroed block whose fields are then set in place. What the caller does not set stays 0
// in the file, which the header and the old options rely on.
uint32_t Chunk::Zeros(size_t n)
{
    uint32_t pos = Size();
    m_bytes.resize(m_bytes.size() + n);
    return pos;
}

uint32_t Chunk::U8(uint8_t v)
{
    return Bytes(&v, 1);
}

// The bytes are split out by shifts, so the low byte comes first on any host: 0x1234 becomes 34
// 12. The wider writers keep the same order.
uint32_t Chunk::U16(uint16_t v)
{
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    return Bytes(b, 2);
}

uint32_t Chunk::U32(uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return Bytes(b, 4);
}

// Two words, the low half first. The offset returned is that of the low half, so it addresses the
// whole 8-byte value.
uint32_t Chunk::U64(uint64_t v)
{
    uint32_t pos = U32(uint32_t(v));
    U32(uint32_t(v >> 32));
    return pos;
}

// The bit pattern is copied, not converted to an integer, so 1.0f is stored as 0x3F800000.
uint32_t Chunk::F32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

uint32_t Chunk::F64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U64(bits);
}

// Puts the characters and a closing 0 into the chunk itself, not into the string pool. A 0 inside
// s is written as it stands, so a reader that stops at the first 0 would see less text.
uint32_t Chunk::CString(std::string_view s)
{
    uint32_t pos = Bytes(s.data(), s.size());
    U8(0);
    return pos;
}

// Reserves a word for a file position that is not known until Build. The word holds 0 meanwhile. A
// reference of kind None gets no fix-up, so its word stays 0 and the addend is dropped.
uint32_t Chunk::Offset(Ref r, int32_t addend)
{
    uint32_t pos = U32(0);
    if (r.kind != Ref::None) m_fixups.push_back({pos, r, addend});
    return pos;
}

void Chunk::SetU16(uint32_t pos, uint16_t v)
{
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    Put(pos, b, 2);
}

// Overwrites the four bytes at pos and leaves the end where it is, unless pos + 4 lies beyond it;
// then Put extends the payload.
void Chunk::SetU32(uint32_t pos, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Put(pos, b, 4);
}

void Chunk::SetOffset(uint32_t pos, Ref r, int32_t addend)
{
    // This also makes sure that the payload covers pos. Build patches fix-ups straight into the
    // output with no bounds check of its own, so a fix-up beyond the payload would hit the next
    // chunk.
    SetU32(pos, 0);
    // Fix-ups are applied in order, so this one overrides any earlier one at
    // pos; "none" is a fix-up to 0. (No search: large files set many.)
    m_fixups.push_back({pos, r, r.kind == Ref::None ? 0 : addend});
}

// Adds one word of byte code in the same byte order as Chunk::U32.
void AppendWord(std::vector<uint8_t>& code, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        code.push_back(uint8_t(word >> (8 * i)));
}

// ---------------------------------------------------------------------------
// Writer: chunks, strings and chains

Chunk& Writer::Add(std::string_view tag)
{
    // Build copies the tag as it stands and counts 8 bytes for a chunk header, so a tag of another
    // length would shift what follows it.
    if (tag.size() != 4) throw std::invalid_argument("chunk tags have four letters");
    // The id is the chunk's index in m_chunks. References and chains hold this id, so chunks must
    // not be removed or reordered once one of them exists.
    m_chunks.emplace_back(std::string(tag), int32_t(m_chunks.size()));
    return m_chunks.back();
}

// Takes over a finished payload. It brings no fix-ups, so file positions inside it must already be
// right for the place where the chunk ends up, unless the caller sets them through SetOffset.
Chunk& Writer::AddRaw(std::string_view tag, std::vector<uint8_t> payload)
{
    Chunk& c = Add(tag);
    c.Raw() = std::move(payload);
    return c;
}

// Equal texts share one pool entry: "a", "b", "a" give the indices 0, 1, 0. The index is the
// list's size before the insertion, which keeps the map and the list in step. No position is
// needed yet, so this works before the pool chunk exists.
Ref Writer::String(std::string_view text)
{
    auto [it, added] = m_stringIndex.try_emplace(std::string(text), uint32_t(m_strings.size()));
    if (added) m_strings.emplace_back(text);
    return {Ref::String, -1, it->second};
}

// Creates the pool chunk at the first call and returns the same one afterwards. An early call
// fixes its place among the chunks; without one, FillStringChunk adds it behind those present at
// Build.
Chunk& Writer::StringChunk()
{
    if (m_strg < 0) m_strg = Add("STRG").Id();
    return Get(m_strg);
}

// Only records the uses; Build writes the links, since the distances need final positions. With
// fewer than two uses there is nothing to link, and the code keeps the words the caller put there.
void Writer::Chain(ChainForm form, const std::vector<Ref>& uses)
{
    if (uses.size() > 1) m_chains.push_back({form, uses});
}

void Writer::FillStringChunk()
{
    if (m_strg < 0)
    {
        // A file without strings gets no pool chunk, unless the caller asked for one through
        // StringChunk.
        if (m_strings.empty()) return;
        StringChunk();
    }
    // {count, offsets of the length words}, then {length, characters, 0} each.
    Chunk& c = Get(m_strg);
    // Dropping the old bytes lets Build run again without a second pool behind the first.
    c.Raw().clear();
    c.U32(uint32_t(m_strings.size()));
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < m_strings.size(); ++i)
        slots.push_back(c.U32(0));
    m_stringPos.clear();
    for (size_t i = 0; i < m_strings.size(); ++i)
    {
        uint32_t at = c.U32(uint32_t(m_strings[i].size()));
        // The table slot points to the length word, while m_stringPos keeps the position of the
        // first character, 4 bytes later, which is what string references resolve to. For the
        // single string "ab" the count is at 0, the slot at 4, the length at 8 and the characters
        // at 12.
        c.SetOffset(slots[i], c.At(at));
        m_stringPos.push_back(c.CString(m_strings[i]));
    }
}

// Turns a reference into a file position. It depends on the string positions and chunk starts that
// Build sets first, so it gives no usable result before then. A string index outside the pool
// throws from at().
uint32_t Writer::Resolve(Ref r) const
{
    switch (r.kind)
    {
    case Ref::None:
        return 0;
    case Ref::Absolute:
        return r.value;
    case Ref::String:
        return PayloadStart(m_strg) + m_stringPos.at(r.value);
    case Ref::InChunk:
        return PayloadStart(r.chunk) + r.value;
    }
    return 0;
}

std::vector<uint8_t> Writer::Build()
{
    // The order of the steps matters. Filling the pool may add a chunk and changes its size, so it
    // comes before the positions are fixed. The chains are written into the chunks' own bytes, so
    // they come before the copy to the output. Fix-ups are patched in that copy, which leaves the
    // placeholders in the chunks as they were.
    FillStringChunk();

    m_starts.clear();
    // The first chunk header follows the 8-byte container header. If that chunk holds 10 bytes,
    // its header is at 8, its payload at 16 and the next header at 26. No padding is put between
    // chunks.
    uint64_t pos = 8;
    for (const Chunk& c : m_chunks)
    {
        m_starts.push_back(uint32_t(pos));
        pos += 8 + c.Size();
    }
    // The sum is kept in 64 bits so that it cannot wrap before this test. Positions in the file
    // are 32-bit words.
    if (pos > UINT32_MAX) throw std::length_error("data file larger than 4 GiB");

    // Reference chains: each use's word holds the distance to the next use.
    for (const ChainSpec& chain : m_chains)
        for (size_t i = 0; i + 1 < chain.uses.size(); ++i)
        {
            const Ref& use = chain.uses[i];
            // The link is written into a chunk's bytes, so the use must name a chunk and an
            // offset. The last use of a chain is only resolved, and its own word is left alone.
            if (use.kind != Ref::InChunk) throw std::invalid_argument("chain uses must lie in a chunk");
            // The unsigned subtraction wraps, so a next use that lies earlier in the file gives a
            // negative distance: from 100 to 60 it is 0xFFFFFFD8, that is -40.
            int32_t distance = int32_t(Resolve(chain.uses[i + 1]) - Resolve(use));
            Chunk& c = Get(use.chunk);
            // The link sits in the second word at the use, behind the first 4 bytes.
            uint32_t wordPos = use.value + 4;
            std::vector<uint8_t>& b = c.Raw();
            // The old word is read just below, and a SetU32 past the end would also grow the chunk
            // after the positions were fixed.
            if (wordPos + 4 > b.size()) throw std::out_of_range("chain use outside its chunk");
            uint32_t old = uint32_t(b[wordPos]) | uint32_t(b[wordPos + 1]) << 8 |
                           uint32_t(b[wordPos + 2]) << 16 | uint32_t(b[wordPos + 3]) << 24;
            // In the variable forms the word also holds other bits that must survive: the old form
            // keeps the top 3 bits and the new form the top 4. A distance of -40 in the old form
            // is stored as 0x1FFFFFD8 below the kept bits. The function forms overwrite the whole
            // word.
            uint32_t word = uint32_t(distance);
            if (chain.form == ChainForm::VariableOld)
                word = (old & ~0x1FFFFFFFu) | (word & 0x1FFFFFFFu);
            else if (chain.form == ChainForm::VariableNew)
                word = (old & ~0x0FFFFFFFu) | (word & 0x0FFFFFFFu);
            c.SetU32(wordPos, word);
        }

    std::vector<uint8_t> out;
    out.reserve(size_t(pos));
    auto put32 = [&out](uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    std::string tag = containerTag;
    // The tag is cut or filled with spaces to four characters, because the positions above count 8
    // bytes for the container header.
    tag.resize(4, ' ');
    out.insert(out.end(), tag.begin(), tag.end());
    // The container size leaves out its own 8-byte header. An override changes this word alone and
    // not the layout, and sizeOverride does the same for a chunk.
    put32(containerSize ? *containerSize : uint32_t(pos - 8));
    for (const Chunk& c : m_chunks)
    {
        out.insert(out.end(), c.Tag().begin(), c.Tag().end());
        put32(c.sizeOverride ? *c.sizeOverride : c.Size());
        size_t payload = out.size();
        out.insert(out.end(), c.Raw().begin(), c.Raw().end());
        // Fix-ups run in the order they were recorded, so the last one at a position wins. The
        // start of each chunk is known by now, so references may point forwards as well as back.
        // The addend is added modulo 2^32, so a negative one subtracts.
        for (const Chunk::Fixup& f : c.Fixups())
        {
            uint32_t v = Resolve(f.target) + uint32_t(f.addend);
            for (int i = 0; i < 4; ++i)
                out[payload + f.pos + i] = uint8_t(v >> (8 * i));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Header and options

Chunk& Writer::AddHeader(const Header& h, std::string_view tag)
{
    Chunk& c = Add(tag);
    const uint32_t n = uint32_t(h.roomOrder.size());
    const int v = h.version;
    // The room count and list stand behind the fixed fields, which grow with the version. In
    // version 12, for instance, the feature flags take 112 to 119 and the count moves to 120.
    uint32_t countAt = v < 8     ? 44
                       : v < 10  ? 100
                       : v == 10 ? 104
                       : v == 11 ? 112
                       : v == 12 ? 120
                       : v == 13 ? 124
                                 : 128;
    uint32_t end = countAt + 4 + 4 * n;
    bool speed = v >= 14 && h.major >= 2;
    // The game speed follows the room list after a gap. With version 14, major 2 and 3 rooms, the
    // count is at 128, the list takes 132 to 143 and the speed is at 184, so the block is 188
    // bytes long.
    if (speed) end = std::max(end, 176 + 4 * n);
    if (v >= 8) end = std::max<uint32_t>(end, 72);
    // The whole block exists before any field is set, so the setters below do not extend it, and
    // bytes they do not touch stay 0.
    c.Zeros(end);

    c.Raw()[0] = h.debugOff;
    c.Raw()[1] = h.version;
    c.SetOffset(4, OptString(h.gameName));
    c.SetOffset(8, OptString(h.configName));
    c.SetU32(12, h.lastInstanceId);
    c.SetU32(16, h.lastTileId);
    c.SetU32(20, h.gameId);
    for (int i = 0; i < 4; ++i)
        c.SetU32(24 + 4 * i, h.guid[i]);
    c.SetOffset(40, OptString(h.projectName));
    // Below version 8 byte 44 belongs to the room count, so these fields may not be written there.
    if (v >= 8)
    {
        c.SetU32(44, uint32_t(h.major));
        c.SetU32(60, h.width);
        c.SetU32(64, h.height);
        c.SetU32(68, h.flags);
    }
    if (v >= 10) c.SetOffset(100, OptString(h.displayName));
    if (v >= 12)
    {
        c.SetU32(112, uint32_t(h.featureFlags));
        c.SetU32(116, uint32_t(h.featureFlags >> 32));
    }
    c.SetU32(countAt, n);
    for (uint32_t i = 0; i < n; ++i)
        c.SetU32(countAt + 4 + 4 * i, h.roomOrder[i]);
    if (speed)
    {
        uint32_t bits;
        // F32 would append at the end of the chunk, so the bits are taken out here and set in
        // place.
        std::memcpy(&bits, &h.gameSpeed, 4);
        c.SetU32(172 + 4 * n, bits);
    }
    return c;
}

// The fixed part is 64 bytes long with the count of constants at 60, and the name and value pairs
// follow it. The zero words have to be written too, since fields are found by position alone.
Chunk& Writer::AddOptions(const OptionsNew& o)
{
    Chunk& c = Add("OPTN");
    c.I32(o.marker);
    c.I32(o.format);
    c.U64(o.switches);
    c.I32(0);
    c.U32(o.windowColour);
    c.Zeros(36);
    c.I32(int32_t(o.constants.size()));
    for (const OptionConstant& k : o.constants)
    {
        c.Offset(String(k.name));
        c.Offset(String(k.value));
    }
    return c;
}

// The fields lie scattered in a block of 144 bytes, so the block is made first and they are set in
// place. The count ends the block at 140, and the appended pairs therefore start right behind it.
Chunk& Writer::AddOptions(const OptionsOld& o)
{
    Chunk& c = Add("OPTN");
    c.Zeros(144);
    c.SetU32(0, o.fullScreen);
    c.SetU32(16, o.showCursor);
    c.SetU32(32, o.windowColour);
    c.SetU32(60, o.altEnter);
    c.SetU32(88, o.freeze);
    c.SetU32(128, o.errorsFatal);
    c.SetU32(140, uint32_t(o.constants.size()));
    for (const OptionConstant& k : o.constants)
    {
        c.Offset(String(k.name));
        c.Offset(String(k.value));
    }
    return c;
}

// ---------------------------------------------------------------------------
// Code, functions, variables, scripts and lists

CodeChunk Writer::AddCode(const std::vector<CodeEntry>& entries, bool extended)
{
    // The result holds, for each entry in order, a reference to its record and one to its first
    // code byte.
    CodeChunk out;
    Chunk& c = Add("CODE");
    out.chunk = c.Id();
    c.U32(uint32_t(entries.size()));
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < entries.size(); ++i)
        slots.push_back(c.U32(0));

    // Plain form: a record of name and length, 8 bytes, with the code right behind it. The fields
    // locals, argsWord, start and sharesWith play no part here.
    if (!extended)
    {
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const CodeEntry& e = entries[i];
            uint32_t rec = c.Offset(String(e.name));
            c.U32(uint32_t(e.code.size()));
            out.records.push_back(c.At(rec));
            out.code.push_back(c.At(c.Bytes(e.code.data(), e.code.size())));
            c.SetOffset(slots[i], c.At(rec));
        }
        return out;
    }

    // Extended form: all the 20-byte records come first and the code after them. The record
    // offsets are kept so that the second pass can fill in where the code went.
    std::vector<uint32_t> recs;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const CodeEntry& e = entries[i];
        uint32_t rec = c.Offset(String(e.name));
        c.U32(uint32_t(e.code.size()));
        c.U16(e.locals);
        c.U16(e.argsWord);
        c.I32(0); // byte-code offset, below
        c.U32(e.start);
        recs.push_back(rec);
        out.records.push_back(c.At(rec));
        c.SetOffset(slots[i], c.At(rec));
    }
    std::vector<uint32_t> blob(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const CodeEntry& e = entries[i];
        // Only an earlier entry can be shared, because its place in blob is already known. The
        // record then takes that entry's position and code length. A negative index, the entry's
        // own or a later one counts as no sharing, and the entry's own code is written.
        if (e.sharesWith >= 0 && size_t(e.sharesWith) < i)
        {
            blob[i] = blob[size_t(e.sharesWith)];
            c.SetU32(recs[i] + 4, uint32_t(entries[size_t(e.sharesWith)].code.size()));
        }
        else
            blob[i] = c.Bytes(e.code.data(), e.code.size());
        // The offset counts from its own word, 12 bytes into the record: a record at 100 with code
        // at 500 stores 500 - 112 = 388. Both ends lie in this chunk, so the value does not depend
        // on the chunk's place and needs no fix-up.
        c.SetU32(recs[i] + 12, uint32_t(int32_t(blob[i]) - int32_t(recs[i] + 12)));
        out.code.push_back(c.At(blob[i]));
    }
    return out;
}

// A record gives a name, a use count and the first use; the further uses are found through the
// chain that Build writes into the code. The new format opens with a count and closes with the
// names of the locals of each code entry, numbered by position. The old format has neither, and
// locals is then ignored.
Chunk& Writer::AddFunctions(const std::vector<FunctionRefs>& functions, bool newFormat,
                            const std::vector<CodeLocals>& locals)
{
    Chunk& c = Add("FUNC");
    if (newFormat) c.U32(uint32_t(functions.size()));
    for (const FunctionRefs& f : functions)
    {
        c.Offset(String(f.name));
        c.U32(f.countOverride ? *f.countOverride : uint32_t(f.uses.size()));
        // An override replaces what the record states, while the chain is still made from the real
        // uses. Without one, the new format points 4 bytes past the start of the first use, the
        // old format at the use itself, and a function without uses gets 0.
        if (f.firstOverride)
            c.Offset(*f.firstOverride);
        else if (f.uses.empty())
            c.U32(0);
        else
            c.Offset(f.uses[0], newFormat ? 4 : 0);
        Chain(newFormat ? ChainForm::FunctionNew : ChainForm::FunctionOld, f.uses);
    }
    if (newFormat)
    {
        c.U32(uint32_t(locals.size()));
        for (const CodeLocals& l : locals)
        {
            c.U32(uint32_t(l.locals.size()));
            c.Offset(String(l.codeName));
            for (size_t i = 0; i < l.locals.size(); ++i)
            {
                c.U32(uint32_t(i));
                c.Offset(String(l.locals[i]));
            }
        }
    }
    return c;
}

// The new format opens with three totals and has 5 words in a record, with kind and id added,
// where the old one has 3. The totals are dropped in the old format. Both formats point at the
// start of the first use, unlike the new function records.
Chunk& Writer::AddVariables(const std::vector<VariableRefs>& variables, bool newFormat, uint32_t globals,
                            uint32_t instances, uint32_t maxLocals)
{
    Chunk& c = Add("VARI");
    if (newFormat)
    {
        c.U32(globals);
        c.U32(instances);
        c.U32(maxLocals);
    }
    for (const VariableRefs& v : variables)
    {
        c.Offset(String(v.name));
        if (newFormat)
        {
            c.I32(v.instanceKind);
            c.I32(v.variableId);
        }
        c.U32(v.countOverride ? *v.countOverride : uint32_t(v.uses.size()));
        if (v.firstOverride)
            c.Offset(*v.firstOverride);
        else if (v.uses.empty())
            c.U32(0);
        else
            c.Offset(v.uses[0]);
        // The format also decides how many high bits of the linked words Build preserves, so it
        // must match the format of the code that holds the uses.
        Chain(newFormat ? ChainForm::VariableNew : ChainForm::VariableOld, v.uses);
    }
    return c;
}

Chunk& Writer::AddScripts(const std::vector<std::optional<Script>>& scripts)
{
    Chunk& c = Add("SCPT");
    c.U32(uint32_t(scripts.size()));
    c.RecordTable(scripts.size(),
                  [&](size_t i)
                  {
                      // An absent script writes no bytes here but is still counted, so the scripts
                      // after it keep their indices. The other tables of optional records work the
                      // same way.
                      if (!scripts[i]) return;
                      c.Offset(String(scripts[i]->name));
                      // The top bit marks a constructor: code index 5 becomes 0x80000005. The
                      // index itself must therefore stay below 0x80000000.
                      c.U32(scripts[i]->codeIndex | (scripts[i]->constructor ? 0x80000000u : 0));
                  });
    return c;
}

// The record is a flat run of words told apart by position alone, so the order of the calls is the
// layout. A field added, dropped or moved shifts all that follows it in the record.
Chunk& Writer::AddParticleEmitters(const std::vector<ParticleEmitterDef>& emitters)
{
    Chunk& c = Add("PSEM");
    c.U32(1);
    c.U32(uint32_t(emitters.size()));
    c.RecordTable(emitters.size(),
                  [&](size_t i)
                  {
                      const ParticleEmitterDef& e = emitters[i];
                      c.Offset(OptString(e.name));
                      c.U32(e.enabled);
                      c.U32(e.mode);
                      c.F32(e.number);
                      c.U32(e.relative);
                      c.F32(e.delayMin);
                      c.F32(e.delayMax);
                      c.U32(e.delayUnit);
                      c.F32(e.intervalMin);
                      c.F32(e.intervalMax);
                      c.U32(e.intervalUnit);
                      c.I32(e.distribution);
                      c.I32(e.shape);
                      c.F32(e.x);
                      c.F32(e.y);
                      c.F32(e.width);
                      c.F32(e.height);
                      // The value is a constant 0, but the word must be there for sprite and the
                      // fields after it to fall into place.
                      c.U32(0);
                      c.I32(e.sprite);
                      c.I32(e.partShape);
                      c.F32(e.frame);
                      c.U32(e.animate);
                      c.U32(e.stretch);
                      c.U32(e.random);
                      for (uint32_t colour : e.colour)
                          c.U32(colour);
                      c.U32(e.additive);
                      c.F32(e.lifeMin);
                      c.F32(e.lifeMax);
                      c.F32(e.xscale);
                      c.F32(e.yscale);
                      for (float v : e.size)
                          c.F32(v);
                      for (float v : e.sizeIncr)
                          c.F32(v);
                      for (float v : e.sizeWiggle)
                          c.F32(v);
                      for (float v : e.speed)
                          c.F32(v);
                      for (float v : e.gravity)
                          c.F32(v);
                      for (float v : e.direction)
                          c.F32(v);
                      for (float v : e.angle)
                          c.F32(v);
                      c.U32(e.angleRelative);
                      c.I32(e.deathType);
                      c.I32(e.deathNumber);
                      c.I32(e.stepType);
                      c.I32(e.stepNumber);
                  });
    return c;
}

// The emitter indices stand in the record itself, behind six fixed words. Records therefore differ
// in length and have to be reached through the table.
Chunk& Writer::AddParticleSystems(const std::vector<ParticleSystemDef>& systems)
{
    Chunk& c = Add("PSYS");
    c.U32(1);
    c.U32(uint32_t(systems.size()));
    c.RecordTable(systems.size(),
                  [&](size_t i)
                  {
                      const ParticleSystemDef& s = systems[i];
                      c.Offset(OptString(s.name));
                      c.I32(s.xorigin);
                      c.I32(s.yorigin);
                      c.I32(s.drawOrder);
                      c.U32(s.globalSpace);
                      c.U32(uint32_t(s.emitters.size()));
                      for (int32_t k : s.emitters)
                          c.I32(k);
                  });
    return c;
}

Chunk& Writer::AddGlobalInit(const std::vector<int32_t>& codeIndices)
{
    Chunk& c = Add("GLOB");
    c.U32(uint32_t(codeIndices.size()));
    for (int32_t i : codeIndices)
        c.I32(i);
    return c;
}

Chunk& Writer::AddGameEnd(const std::vector<uint32_t>& codeIndices)
{
    Chunk& c = Add("OVEN");
    c.U32(uint32_t(codeIndices.size()));
    for (uint32_t i : codeIndices)
        c.U32(i);
    return c;
}

Chunk& Writer::AddFeatures(const std::vector<std::optional<std::string>>& names)
{
    Chunk& c = Add("FEAT");
    c.U32(uint32_t(names.size()));
    // The words after the count point straight at the names, with no records in between.
    for (const auto& n : names)
        c.Offset(OptString(n));
    return c;
}

Chunk& Writer::AddSounds(const std::vector<std::optional<SoundDef>>& sounds)
{
    Chunk& c = Add("SOND");
    c.U32(uint32_t(sounds.size()));
    c.RecordTable(sounds.size(),
                  [&](size_t i)
                  {
                      if (!sounds[i]) return;
                      const SoundDef& d = *sounds[i];
                      // The four zero words of this record hold places among its nine words;
                      // leaving one out would move the fields behind it.
                      c.U32(0);
                      c.I32(d.kind);
                      c.U32(0);
                      c.Offset(String(d.name));
                      c.U32(0);
                      c.F32(d.gain);
                      c.U32(0);
                      c.I32(d.group);
                      c.I32(d.audioIndex);
                  });
    return c;
}

namespace
{
// The entry table and entries of an AUDO payload; offsets through fix-ups.
void FillAudio(Chunk& c, const std::vector<std::vector<uint8_t>>& entries)
{
    c.U32(uint32_t(entries.size()));
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < entries.size(); ++i)
        slots.push_back(c.U32(0));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // The padding counts from the start of the payload and lies before an entry, outside its
        // length. With two entries the table ends at 12. A first entry of 5 bytes takes 12 to 20
        // with its length word, three zeros follow, and the second entry starts at 24.
        while (c.Size() % 4)
            c.U8(0);
        c.SetOffset(slots[i], c.Here());
        c.U32(uint32_t(entries[i].size()));
        c.Bytes(entries[i].data(), entries[i].size());
    }
}
} // namespace

Chunk& Writer::AddAudio(const std::vector<std::vector<uint8_t>>& entries)
{
    Chunk& c = Add("AUDO");
    FillAudio(c, entries);
    return c;
}

Chunk& Writer::AddAudioGroups(const std::vector<std::string>& names)
{
    Chunk& c = Add("AGRP");
    c.U32(uint32_t(names.size()));
    c.RecordTable(names.size(), [&](size_t i) { c.Offset(String(names[i])); });
    return c;
}

namespace
{
// A reflection container at the end of c; its offsets count from its start.
void WriteShaderStage(Chunk& c, const ShaderStageDef& st)
{
    // This word is the base from which the container's offsets count. They are stored as plain
    // distances and not as fix-ups, so they do not change with the place of the container in the
    // file.
    const uint32_t start = c.U32(0);
    c.U32(uint32_t(st.buffers.size()));
    c.U32(uint32_t(st.uniforms.size()));
    c.U32(uint32_t(st.samplers.size()));
    c.U32(0);
    c.U32(uint32_t(st.inputs.size()));
    c.U32(uint32_t(st.bytecode.size()));
    // Six offset words, 28 bytes into the container, so the first table starts at 52. They are set
    // one by one as the writing reaches each part.
    const uint32_t offsets = c.Zeros(24);
    std::vector<std::pair<uint32_t, std::string>> names;
    // Names wait until the tables are finished. A string written at this point would land in the
    // middle of a record and break the fixed record size.
    auto name = [&](const std::string& text) { names.push_back({c.U32(0), text}); };
    c.SetU32(offsets, c.Size() - start);
    for (const auto& b : st.buffers)
    {
        name(b.name);
        c.I32(b.slot);
        c.Zeros(8);
        c.U32(b.size);
    }
    c.SetU32(offsets + 4, c.Size() - start);
    for (const auto& u : st.uniforms)
    {
        name(u.name);
        for (uint32_t v : {u.buffer, u.offset, u.size, u.type, u.columns, u.rows, u.elements})
            c.U32(v);
    }
    c.SetU32(offsets + 8, c.Size() - start);
    for (const auto& sm : st.samplers)
    {
        name(sm.name);
        c.I32(sm.slot);
        c.U32(0);
    }
    // The fourth count above is a constant 0, so its table takes no room, and its offset equals
    // that of the inputs set on the next line.
    c.SetU32(offsets + 12, c.Size() - start);
    c.SetU32(offsets + 16, c.Size() - start);
    for (const auto& in : st.inputs)
    {
        name(in.first);
        c.U32(in.second);
        c.Zeros(12);
    }
    // CString runs first and yields the text's position, which then goes into the word that was
    // waiting for it.
    for (const auto& [pos, text] : names)
        c.SetU32(pos, c.CString(text) - start);
    c.SetU32(offsets + 20, c.Bytes(st.bytecode.data(), st.bytecode.size()) - start);
}
} // namespace

Chunk& Writer::AddShaders(const std::vector<std::optional<ShaderDef>>& shaders)
{
    Chunk& c = Add("SHDR");
    c.U32(uint32_t(shaders.size()));
    c.RecordTable(shaders.size(),
                  [&](size_t i)
                  {
                      if (!shaders[i]) return;
                      const ShaderDef& s = *shaders[i];
                      c.Offset(String(s.name));
                      c.U32(s.type);
                      // The numbers start at 2 because the name and the type are words 0 and 1.
                      // The words are only reserved here: the attribute list must stand directly
                      // behind its count, so texts and containers can be written only after it.
                      const uint32_t words = c.Zeros(32); // w2..w9
                      c.U32(uint32_t(s.attributes.size()));
                      for (const std::string& a : s.attributes)
                          c.Offset(String(a));
                      auto text = [&](uint32_t word, const std::optional<std::string>& t)
                      {
                          // Word 4 lies at words + 8. A text that is not given leaves its word at
                          // 0, and one that is given goes into this chunk and not into the string
                          // pool.
                          if (t) c.SetOffset(words + 4 * (word - 2), c.At(c.CString(*t)));
                      };
                      text(4, s.glslVertex);
                      text(5, s.glslPixel);
                      text(8, s.vertexText);
                      text(9, s.pixelText);
                      // The containers use words 8 and 9, at 24 and 28 into the block, which are
                      // also those of vertexText and pixelText. If a text and a container are both
                      // given, the later fix-up wins and the word points at the container.
                      if (s.vertex)
                      {
                          c.SetOffset(words + 24, c.Here());
                          WriteShaderStage(c, *s.vertex);
                      }
                      if (s.pixel)
                      {
                          c.SetOffset(words + 28, c.Here());
                          WriteShaderStage(c, *s.pixel);
                      }
                  });
    return c;
}

Chunk& Writer::AddEffects(const std::vector<std::pair<std::string, std::optional<std::string>>>& effects)
{
    Chunk& c = Add("FEDS");
    c.U32(1);
    c.U32(uint32_t(effects.size()));
    c.RecordTable(effects.size(),
                  [&](size_t i)
                  {
                      c.Offset(String(effects[i].first));
                      // The text cannot stand between the two words of the record, so its slot is
                      // reserved first and set afterwards. Without a text it stays 0.
                      const uint32_t text = c.U32(0);
                      if (effects[i].second) c.SetOffset(text, c.At(c.CString(*effects[i].second)));
                  });
    return c;
}

// Lays out the entries as FillAudio does, but works out the final positions directly: with a
// single chunk, the place of the payload is known from the start.
std::vector<uint8_t> BuildAudioGroupFile(const std::vector<std::vector<uint8_t>>& entries)
{
    // Offsets in a group file count from its first byte: the payload starts at 16.
    std::vector<uint8_t> out(16, 0);
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> body;
    // With two entries the table ends at 16 + 4 + 8 = 28. A first entry of 5 bytes then fills 28
    // to 36 with its length word, three zeros follow, and the second offset is 40.
    const uint32_t tableEnd = 16 + 4 + 4 * uint32_t(entries.size());
    for (const auto& e : entries)
    {
        // body holds only what comes after the table, so tableEnd is added to align on the
        // position in the file.
        while ((tableEnd + body.size()) % 4)
            body.push_back(0);
        offsets.push_back(tableEnd + uint32_t(body.size()));
        const uint32_t n = uint32_t(e.size());
        for (int k = 0; k < 4; ++k)
            body.push_back(uint8_t(n >> (8 * k)));
        body.insert(body.end(), e.begin(), e.end());
    }
    auto put = [&](std::vector<uint8_t>& v, uint32_t x)
    {
        for (int k = 0; k < 4; ++k)
            v.push_back(uint8_t(x >> (8 * k)));
    };
    std::vector<uint8_t> payload;
    put(payload, uint32_t(entries.size()));
    for (uint32_t o : offsets)
        put(payload, o);
    payload.insert(payload.end(), body.begin(), body.end());
    std::memcpy(out.data(), "FORM", 4);
    const uint32_t chunkSize = uint32_t(payload.size());
    // The container size covers the chunk's 8-byte header and its payload, but not the container's
    // own header.
    const uint32_t formSize = chunkSize + 8;
    for (int k = 0; k < 4; ++k)
    {
        out[4 + k] = uint8_t(formSize >> (8 * k));
        out[12 + k] = uint8_t(chunkSize >> (8 * k));
    }
    std::memcpy(out.data() + 8, "AUDO", 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Chunk& Writer::AddTextures(const std::vector<Texture>& textures)
{
    Chunk& c = Add("TXTR");
    c.U32(uint32_t(textures.size()));
    std::vector<uint32_t> slots, recs;
    for (size_t i = 0; i < textures.size(); ++i)
        slots.push_back(c.U32(0));
    for (size_t i = 0; i < textures.size(); ++i)
    {
        const Texture& t = textures[i];
        uint32_t rec = c.U32(t.flags);
        c.U32(t.mips);
        // An override changes the stated length alone. The data written further down is still the
        // real data.
        c.U32(t.lengthOverride ? *t.lengthOverride : uint32_t(t.data.size()));
        c.U32(t.width);
        c.U32(t.height);
        c.U32(t.groupNumber);
        c.U32(0);
        c.SetOffset(slots[i], c.At(rec));
        recs.push_back(rec);
    }
    // Data comes after all the records, so that these stay together. The offset is the seventh
    // word of a record, at 24, and a texture without data keeps 0 there. Blocks follow one another
    // without padding and may start at any byte.
    for (size_t i = 0; i < textures.size(); ++i)
        if (!textures[i].data.empty())
            c.SetOffset(recs[i] + 24, c.At(c.Bytes(textures[i].data.data(), textures[i].data.size())));
    return c;
}

Chunk& Writer::AddTextureGroups(const std::vector<TextureGroupDef>& groups, uint32_t version)
{
    Chunk& c = Add("TGIN");
    c.U32(version);
    c.U32(uint32_t(groups.size()));
    c.RecordTable(groups.size(),
                  [&](size_t i)
                  {
                      const TextureGroupDef& g = groups[i];
                      c.Offset(String(g.name));
                      c.Offset(String(g.directory));
                      c.Offset(String(g.extension));
                      c.U32(g.type);
                      const uint32_t lists = c.Size();
                      c.Zeros(16);
                      // The order of this array fixes which slot belongs to which list. An empty
                      // list also gets an offset, which leads to a count of 0.
                      const std::vector<uint32_t>* values[4] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
                      for (uint32_t k = 0; k < 4; ++k)
                      {
                          c.SetOffset(lists + 4 * k, c.Here());
                          c.U32(uint32_t(values[k]->size()));
                          for (uint32_t v : *values[k])
                              c.U32(v);
                      }
                  });
    return c;
}

// The references added to entries are what AddSprites, AddTilesets and AddFonts use to turn an
// entry index into an offset, so the pages have to be written before them. They are appended, not
// placed by index: only if the vector is empty at the call does its element i belong to page i.
Chunk& Writer::AddTexturePages(const std::vector<PageEntry>& pages, std::vector<Ref>* entries)
{
    Chunk& c = Add("TPAG");
    c.U32(uint32_t(pages.size()));
    c.RecordTable(pages.size(),
                  [&](size_t i)
                  {
                      const PageEntry& p = pages[i];
                      uint32_t at = c.U16(p.x);
                      c.U16(p.y);
                      c.U16(p.width);
                      c.U16(p.height);
                      c.I16(p.xOffset);
                      c.I16(p.yOffset);
                      c.U16(p.cropWidth);
                      c.U16(p.cropHeight);
                      c.U16(p.frameWidth);
                      c.U16(p.frameHeight);
                      c.I16(p.texture);
                      if (entries) entries->push_back(c.At(at));
                  });
    return c;
}

// ---------------------------------------------------------------------------
// Debug-information file

std::vector<uint8_t> BuildDebugInfo(const DebugInfo& info)
{
    // A separate Writer keeps this file apart from the data file. Texts go into the chunks
    // themselves and String is not called, so the pool stays empty and Build adds no chunk for it.
    Writer w;
    Chunk& d = w.Add("DBGI");
    d.U32(uint32_t(info.map.size()));
    for (int32_t m : info.map)
        d.I32(m);
    d.U32(uint32_t(info.lineTables.size()));
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < info.lineTables.size(); ++i)
        slots.push_back(d.U32(0));
    for (size_t i = 0; i < info.lineTables.size(); ++i)
    {
        // A missing table keeps the offset 0. That differs from a table without words, whose
        // offset leads to a count of 0.
        if (!info.lineTables[i]) continue;
        const std::vector<uint32_t>& words = *info.lineTables[i];
        uint32_t at = d.U32(uint32_t(words.size()));
        for (uint32_t word : words)
            d.U32(word);
        d.SetOffset(slots[i], d.At(at));
    }

    auto names = [&w](const char* tag, const std::vector<std::string>& texts)
    {
        Chunk& c = w.Add(tag);
        c.U32(uint32_t(texts.size()));
        std::vector<uint32_t> s;
        for (size_t i = 0; i < texts.size(); ++i)
            s.push_back(c.U32(0));
        for (size_t i = 0; i < texts.size(); ++i)
            c.SetOffset(s[i], c.At(c.CString(texts[i])));
    };
    names("SCPT", info.sources);
    names("INST", info.instanceNames);
    return w.Build();
}

} // namespace DataFile

namespace DataFile
{

// A record ends in a tree: a table of event types, a list of events for each type, and the action
// behind an event. Format version 6 brings in the physics fields, and version 9 puts three more
// among them.
Chunk& Writer::AddObjects(const std::vector<std::optional<ObjectDef>>& objects, int formatVersion)
{
    Chunk& c = Add("OBJT");
    c.U32(uint32_t(objects.size()));
    c.RecordTable(objects.size(),
                  [&](size_t i)
                  {
                      if (!objects[i]) return;
                      const ObjectDef& o = *objects[i];
                      c.Offset(String(o.name));
                      c.U32(o.sprite);
                      c.U32(o.visible);
                      c.U32(o.managed);
                      c.U32(o.solid);
                      c.I32(o.depth);
                      c.U32(o.persistent);
                      c.I32(o.parent);
                      c.I32(o.mask);
                      if (formatVersion >= 6)
                      {
                          c.U32(o.usesPhysics);
                          c.U32(o.sensor);
                          c.I32(o.shape);
                          c.F32(o.density);
                          c.F32(o.restitution);
                          c.I32(o.group);
                          c.F32(o.linearDamping);
                          c.F32(o.angularDamping);
                          // The count is written ahead of the version 9 fields and the vertices
                          // behind them, so count and list are adjacent only in versions 6 to 8.
                          c.U32(uint32_t(o.vertices.size()));
                          if (formatVersion >= 9)
                          {
                              c.F32(o.friction);
                              c.U32(o.awake);
                              c.U32(o.kinematic);
                          }
                          for (auto [x, y] : o.vertices)
                          {
                              c.F32(x);
                              c.F32(y);
                          }
                      }
                      // The table is indexed by event type, so it reaches up to the highest type
                      // in use. Events of types 0 and 3 give four lists, with a count of 0 for
                      // types 1 and 2. An object without events gets a count of 0 and no table.
                      int32_t types = 0;
                      for (const ObjectEvent& e : o.events)
                          types = std::max(types, e.type + 1);
                      c.U32(uint32_t(types));
                      std::vector<uint32_t> typeSlots;
                      for (int32_t t = 0; t < types; ++t)
                          typeSlots.push_back(c.U32(0));
                      for (int32_t t = 0; t < types; ++t)
                      {
                          c.SetOffset(typeSlots[size_t(t)], c.Here());
                          // One pass over the events for each type keeps events of the same type
                          // in the order in which the object lists them.
                          std::vector<const ObjectEvent*> list;
                          for (const ObjectEvent& e : o.events)
                              if (e.type == t) list.push_back(&e);
                          c.U32(uint32_t(list.size()));
                          std::vector<uint32_t> eventSlots;
                          for (size_t k = 0; k < list.size(); ++k)
                              eventSlots.push_back(c.U32(0));
                          for (size_t k = 0; k < list.size(); ++k)
                          {
                              c.SetOffset(eventSlots[k], c.Here());
                              c.I32(list[k]->subtype);
                              c.U32(list[k]->actionCount);
                              if (list[k]->actionCount == 0) return;
                              // The slot points at the byte right after itself, where the action
                              // begins: 32 zero bytes, then the code index.
                              uint32_t actionSlot = c.U32(0);
                              c.SetOffset(actionSlot, c.Here());
                              c.Zeros(32);
                              c.I32(list[k]->codeIndex);
                          }
                      }
                  });
    return c;
}

Chunk& Writer::AddRooms(const std::vector<std::optional<RoomDef>>& rooms)
{
    Chunk& c = Add("ROOM");
    c.U32(uint32_t(rooms.size()));
    c.RecordTable(
        rooms.size(),
        [&](size_t i)
        {
            if (!rooms[i]) return;
            const RoomDef& r = *rooms[i];
            c.Offset(String(r.name));
            c.Offset(String(r.caption));
            c.U32(r.width);
            c.U32(r.height);
            c.U32(r.speed);
            c.U32(r.persistent);
            c.U32(r.colour);
            c.U32(r.showColour);
            c.U32(r.creationCode);
            c.U16(r.flags);
            c.I16(r.version);
            // Four slots in a row for backgrounds, views, instances and tiles. The lists below
            // reach them as listSlots plus 0, 4, 8 and 12, so nothing may be put between these
            // words.
            uint32_t listSlots = c.U32(0);
            c.U32(0);
            c.U32(0);
            c.U32(0);
            c.U32(r.physics);
            c.Zeros(16);
            c.F32(r.gravityX);
            c.F32(r.gravityY);
            c.F32(r.pixelsToMetres);
            // A reference given by the caller goes out as it is and takes precedence: layers and
            // sequences held in the room are written below only if the matching reference is None.
            // With neither, the word stays 0.
            const uint32_t layerSlot = c.Offset(r.layerList);
            const uint32_t sequenceSlot = c.Offset(r.sequenceList);

            // Writes a count, a table of offsets and the records, and points slot at the count. An
            // empty list still gets its offset, unlike in the similar helper of WriteLayers, which
            // leaves the slot at 0.
            auto list = [&](uint32_t slot, size_t count, auto writeOne)
            {
                c.SetOffset(slot, c.Here());
                c.U32(uint32_t(count));
                std::vector<uint32_t> entries;
                for (size_t k = 0; k < count; ++k)
                    entries.push_back(c.U32(0));
                for (size_t k = 0; k < count; ++k)
                {
                    c.SetOffset(entries[k], c.Here());
                    writeOne(k);
                }
            };
            list(listSlots, r.backgrounds.size(),
                 [&](size_t k)
                 {
                     const RoomBackgroundDef& b = r.backgrounds[k];
                     // The casts give the braced list a single element type. Negative numbers keep
                     // their bits, so -1 is stored as 0xFFFFFFFF.
                     for (uint32_t v :
                          {b.visible, b.foreground, uint32_t(b.tileset), uint32_t(b.x), uint32_t(b.y),
                           b.tileH, b.tileV, uint32_t(b.hspeed), uint32_t(b.vspeed), b.stretch})
                         c.U32(v);
                 });
            list(listSlots + 4, r.views.size(),
                 [&](size_t k)
                 {
                     const RoomViewDef& v = r.views[k];
                     for (int32_t w : {v.visible, v.viewX, v.viewY, v.viewW, v.viewH, v.portX, v.portY,
                                       v.portW, v.portH, v.hborder, v.vborder, v.hspeed, v.vspeed, v.object})
                         c.I32(w);
                 });
            list(listSlots + 8, r.instances.size(),
                 [&](size_t k)
                 {
                     const RoomInstanceDef& d = r.instances[k];
                     c.I32(d.x);
                     c.I32(d.y);
                     c.I32(d.object);
                     c.I32(d.id);
                     c.U32(d.creationCode);
                     c.F32(d.xscale);
                     c.F32(d.yscale);
                     c.F32(d.imageSpeed);
                     c.I32(d.imageIndex);
                     c.U32(d.colour);
                     c.F32(d.angle);
                     c.U32(d.preCreateCode);
                 });
            list(listSlots + 12, r.tiles.size(),
                 [&](size_t k)
                 {
                     const RoomTileDef& t = r.tiles[k];
                     for (int32_t w : {t.x, t.y, t.tileset, t.left, t.top, t.width, t.height, t.depth, t.id})
                         c.I32(w);
                     c.F32(t.xscale);
                     c.F32(t.yscale);
                     c.U32(t.colour);
                 });
            if (!r.layers.empty() && r.layerList.kind == Ref::None)
            {
                c.SetOffset(layerSlot, c.Here());
                WriteLayers(c, r.layers);
            }
            if (!r.sequences.empty() && r.sequenceList.kind == Ref::None)
            {
                c.SetOffset(sequenceSlot, c.Here());
                c.U32(uint32_t(r.sequences.size()));
                for (int32_t index : r.sequences)
                    c.I32(index);
            }
        });
    return c;
}

// Writes a count, a table of offsets and the layers at the end of c. The caller must point its own
// slot here before the call. A layer is a common head with its effect properties, followed by a
// body whose form depends on the type.
void Writer::WriteLayers(Chunk& c, const std::vector<LayerDef>& layers)
{
    c.U32(uint32_t(layers.size()));
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < layers.size(); ++i)
        slots.push_back(c.U32(0));
    // An absent name is a zero word, whereas an empty one is a string in the pool and has an
    // offset.
    auto name = [&](const std::optional<std::string>& n) { n ? c.Offset(String(*n)) : c.U32(0); };
    // A counted list of record offsets; each record follows the table.
    auto records = [&](uint32_t slot, size_t count, auto writeOne)
    {
        // Nothing at all is written for an empty list, not even a count, and its slot stays 0.
        if (count == 0) return;
        c.SetOffset(slot, c.Here());
        c.U32(uint32_t(count));
        std::vector<uint32_t> entries;
        for (size_t k = 0; k < count; ++k)
            entries.push_back(c.U32(0));
        for (size_t k = 0; k < count; ++k)
        {
            c.SetOffset(entries[k], c.Here());
            writeOne(k);
        }
    };
    for (size_t i = 0; i < layers.size(); ++i)
    {
        const LayerDef& l = layers[i];
        c.SetOffset(slots[i], c.Here());
        name(l.name);
        c.I32(l.id);
        c.I32(l.type);
        c.I32(l.depth);
        c.F32(l.x);
        c.F32(l.y);
        c.F32(l.hspeed);
        c.F32(l.vspeed);
        c.U32(l.visible);
        c.U32(l.effectEnabled);
        name(l.effectType);
        c.U32(uint32_t(l.effectProperties.size()));
        for (const LayerEffectPropertyDef& p : l.effectProperties)
        {
            c.U32(p.type);
            c.Offset(String(p.name));
            name(p.value);
        }
        // Types other than 1 to 4 have no body; the layer then ends after its effect properties.
        switch (l.type)
        {
        case 1:
            for (uint32_t v : {l.bgVisible, l.bgForeground, uint32_t(l.bgSprite), l.bgHtiled, l.bgVtiled,
                               l.bgStretch, l.bgColour})
                c.U32(v);
            c.F32(l.bgIndex);
            c.F32(l.bgSpeed);
            c.I32(l.bgSpeedType);
            break;
        case 2:
            c.U32(uint32_t(l.instances.size()));
            for (int32_t id : l.instances)
                c.I32(id);
            break;
        case 3:
        {
            // The first of four slots, for tiles, sprites, sequences and particle systems in that
            // order. Each is set when its list is written below.
            uint32_t lists = c.U32(0);
            c.U32(0);
            c.U32(0);
            c.U32(0);
            // The head that placed sprites, sequences and particle systems share.
            auto placement = [&](const auto& e, int32_t asset)
            {
                c.Offset(String(e.name));
                c.I32(asset);
                c.I32(e.x);
                c.I32(e.y);
                c.F32(e.xscale);
                c.F32(e.yscale);
                c.U32(e.colour);
            };
            records(
                lists, l.tiles.size(),
                [&](size_t k)
                {
                    const RoomTileDef& t = l.tiles[k];
                    for (int32_t w : {t.x, t.y, t.tileset, t.left, t.top, t.width, t.height, t.depth, t.id})
                        c.I32(w);
                    c.F32(t.xscale);
                    c.F32(t.yscale);
                    c.U32(t.colour);
                });
            records(lists + 4, l.sprites.size(),
                    [&](size_t k)
                    {
                        const LayerSpriteDef& s = l.sprites[k];
                        placement(s, s.sprite);
                        c.F32(s.speed);
                        c.I32(s.speedType);
                        c.F32(s.frame);
                        c.F32(s.angle);
                    });
            records(lists + 8, l.sequences.size(),
                    [&](size_t k)
                    {
                        const LayerSequenceDef& s = l.sequences[k];
                        placement(s, s.sequence);
                        c.F32(s.speed);
                        c.I32(s.speedType);
                        c.F32(s.headPosition);
                        c.F32(s.angle);
                    });
            records(lists + 12, l.particles.size(),
                    [&](size_t k)
                    {
                        const LayerParticleDef& p = l.particles[k];
                        placement(p, p.system);
                        c.F32(p.angle);
                    });
            break;
        }
        case 4:
            // The map has no count of its own, only a width and a height, so the caller must
            // supply width times height words in tileWords.
            c.I32(l.tileset);
            c.I32(l.mapWidth);
            c.I32(l.mapHeight);
            for (uint32_t w : l.tileWords)
                c.U32(w);
            break;
        default:
            break;
        }
    }
}

} // namespace DataFile

// ---------------------------------------------------------------------------
// Sprites and tilesets

namespace DataFile
{
namespace
{
// Turns an index into the list that AddTexturePages filled into an offset. An index outside the
// list, such as -1, gives a zero word instead of none, so the fields behind it keep their place.
void EntryOffset(Chunk& c, const std::vector<Ref>& entries, int32_t at)
{
    if (at < 0 || size_t(at) >= entries.size())
        c.U32(0);
    else
        c.Offset(entries[size_t(at)]);
}
} // namespace

// The first 14 words are the same in all layouts. The word at 56 is then the frame count in
// Legacy, 0 with the count behind it in CountAt60, and -1 in Extended. The nine-slice and sequence
// blocks stand at the end of a record and are reached through slots in its fixed part.
Chunk& Writer::AddSprites(const std::vector<std::optional<SpriteDef>>& sprites, int32_t major,
                          const std::vector<Ref>& entries)
{
    Chunk& c = Add("SPRT");
    c.U32(uint32_t(sprites.size()));
    c.RecordTable(sprites.size(),
                  [&](size_t i)
                  {
                      if (!sprites[i]) return;
                      const SpriteDef& s = *sprites[i];
                      c.Offset(String(s.name));
                      c.I32(s.width);
                      c.I32(s.height);
                      c.I32(s.bboxLeft);
                      c.I32(s.bboxRight);
                      c.I32(s.bboxBottom);
                      c.I32(s.bboxTop);
                      c.U32(s.transparent);
                      c.U32(s.smooth);
                      c.U32(s.preload);
                      c.U32(s.bboxMode);
                      c.U32(s.collisionKind);
                      c.I32(s.xorigin);
                      c.I32(s.yorigin);
                      bool countInBody = false;
                      // A sequenceSlot of 0 means that the record has no such word. It cannot be a
                      // real position, because the chunk opens with the sprite count.
                      uint32_t nineSlot = 0, sequenceSlot = 0;
                      bool hasNine = false;
                      switch (s.layout)
                      {
                      case SpriteDef::Layout::Legacy:
                          c.U32(uint32_t(s.frames.size()));
                          break;
                      case SpriteDef::Layout::CountAt60:
                          c.U32(0);
                          c.U32(uint32_t(s.frames.size()));
                          break;
                      case SpriteDef::Layout::Extended:
                          c.I32(-1);
                          c.U32(s.version);
                          c.U32(s.type);
                          // From major 2 on the fixed part continues with the speed at 68 and its
                          // type at 72. The sprite's own version then adds the sequence slot at 76
                          // from 2 on and the nine-slice slot at 80 from 3 on. The frame count
                          // moves into the body.
                          if (major >= 2)
                          {
                              c.F32(s.speed);
                              c.U32(s.speedType);
                              if (s.version >= 2) sequenceSlot = c.U32(0);
                              if (s.version >= 3)
                              {
                                  nineSlot = c.U32(0);
                                  hasNine = true;
                              }
                              countInBody = true;
                          }
                          break;
                      }
                      // The type matters only in the Extended layout; in the other two the body is
                      // made of frames and masks whatever the type says.
                      if (s.type == 0 || s.layout != SpriteDef::Layout::Extended)
                      {
                          if (countInBody) c.U32(uint32_t(s.frames.size()));
                          // In the two older layouts the count was written just above, so the
                          // frame offsets follow it directly.
                          if (countInBody || s.layout != SpriteDef::Layout::Extended)
                              for (int32_t f : s.frames)
                                  EntryOffset(c, entries, f);
                          // Masks have a common count but no length words and no padding, so
                          // whatever follows them may start at a byte that is not a multiple of 4.
                          c.U32(uint32_t(s.masks.size()));
                          for (const auto& m : s.masks)
                              c.Bytes(m.data(), m.size());
                      }
                      else
                      {
                          if (s.type == 1) c.U32(s.vectorVersion);
                          // The frame list belongs to type 2 and to vectorVersion 8 or higher. The
                          // payload is then copied as finished bytes, so positions inside it are
                          // not adjusted.
                          if (s.type == 2 || s.vectorVersion >= 8)
                          {
                              c.U32(uint32_t(s.frames.size()));
                              for (int32_t f : s.frames)
                                  EntryOffset(c, entries, f);
                          }
                          c.Bytes(s.payload.data(), s.payload.size());
                      }
                      if (hasNine && s.nineSlice)
                      {
                          c.SetOffset(nineSlot, c.Here());
                          for (uint32_t v : *s.nineSlice)
                              c.U32(v);
                      }
                      // WriteSequence needs the earlier chunks complete and the string pool
                      // further back in the file. Sprites that have no sequence do not bring in
                      // this condition.
                      if (sequenceSlot && s.sequence)
                      {
                          c.SetOffset(sequenceSlot, c.Here());
                          c.U32(1); // the block's version word
                          WriteSequence(c, *s.sequence);
                      }
                  });
    return c;
}

Chunk& Writer::AddTilesets(const std::vector<std::optional<TilesetDef>>& tilesets, int32_t major,
                           const std::vector<Ref>& entries)
{
    Chunk& c = Add("BGND");
    c.U32(uint32_t(tilesets.size()));
    c.RecordTable(tilesets.size(),
                  [&](size_t i)
                  {
                      if (!tilesets[i]) return;
                      const TilesetDef& t = *tilesets[i];
                      c.Offset(String(t.name));
                      c.U32(t.transparent);
                      c.U32(t.smooth);
                      c.U32(t.preload);
                      EntryOffset(c, entries, t.entry);
                      c.I32(t.version);
                      // Both the major version and the tileset's own version must be at least 2.
                      // Otherwise the record ends with its version word and the tile fields are
                      // dropped.
                      if (major >= 2 && t.version >= 2)
                      {
                          c.I32(t.tileWidth);
                          c.I32(t.tileHeight);
                          c.I32(t.sepX);
                          c.I32(t.sepY);
                          c.I32(t.columns);
                          c.I32(t.framesPerTile);
                          c.I32(t.tileCount);
                          c.I32(t.collisionSprite);
                          c.U64(uint64_t(t.frameLength));
                          for (uint32_t f : t.frames)
                              c.U32(f);
                      }
                  });
    return c;
}

Chunk& Writer::AddFonts(const std::vector<std::optional<FontDef>>& fonts, int formatVersion,
                        const std::vector<Ref>& entries)
{
    Chunk& c = Add("FONT");
    c.U32(uint32_t(fonts.size()));
    c.RecordTable(fonts.size(),
                  [&](size_t i)
                  {
                      if (!fonts[i]) return;
                      const FontDef& f = *fonts[i];
                      c.Offset(String(f.name));
                      c.Offset(String(f.displayName));
                      // From format version 17 on the size is a float. Before that it is an
                      // integer and the fraction is cut off, so 11.5 is stored as 11.
                      if (formatVersion >= 17)
                          c.F32(f.size);
                      else
                          c.I32(int32_t(f.size));
                      c.U32(f.bold);
                      c.U32(f.italic);
                      c.U32(f.packedFirst);
                      c.U32(f.last);
                      EntryOffset(c, entries, f.entry);
                      c.F32(f.xScale);
                      c.F32(f.yScale);
                      if (formatVersion >= 17)
                      {
                          c.I32(f.ascenderOffset);
                          c.I32(f.ascender);
                          c.I32(f.sdfSpread);
                          c.I32(f.lineHeight);
                      }
                      c.U32(uint32_t(f.glyphs.size()));
                      // A glyph takes 16 bytes and 4 more for each kerning pair. As the lengths
                      // differ, a glyph is reached through this table and not by multiplying.
                      std::vector<uint32_t> glyphSlots;
                      for (size_t g = 0; g < f.glyphs.size(); ++g)
                          glyphSlots.push_back(c.U32(0));
                      for (size_t g = 0; g < f.glyphs.size(); ++g)
                      {
                          const FontGlyphDef& d = f.glyphs[g];
                          c.SetOffset(glyphSlots[g], c.Here());
                          c.U16(d.ch);
                          c.I16(d.x);
                          c.I16(d.y);
                          c.I16(d.width);
                          c.I16(d.height);
                          c.I16(d.shift);
                          c.I16(d.offset);
                          c.I16(int16_t(d.kerning.size()));
                          for (const auto& [other, amount] : d.kerning)
                          {
                              c.U16(other);
                              c.I16(amount);
                          }
                      }
                  });
    return c;
}
} // namespace DataFile

// ---------------------------------------------------------------------------
// Sequences, timelines and animation curves

namespace DataFile
{
// Writes channels and points one after the other, each list behind its count, with no offset
// tables. Curves of the ACRV chunk carry their name, while those inside a sequence are written
// without it, so withName has to fit the place; a wrong value moves all that follows by one word.
void Writer::WriteCurve(Chunk& c, const CurveDef& curve, bool withName)
{
    if (withName) c.Offset(OptString(curve.name));
    c.U32(0);
    c.U32(uint32_t(curve.channels.size()));
    for (const CurveChannelDef& ch : curve.channels)
    {
        c.Offset(OptString(ch.name));
        c.I32(ch.type);
        c.I32(ch.iterations);
        c.U32(uint32_t(ch.points.size()));
        for (const CurvePointDef& p : ch.points)
        {
            c.F32(p.x);
            c.F32(p.value);
            c.F32(p.inDx);
            c.F32(p.inDy);
            c.F32(p.outDx);
            c.F32(p.outDy);
        }
    }
}

Chunk& Writer::AddCurves(const std::vector<CurveDef>& curves)
{
    Chunk& c = Add("ACRV");
    c.U32(0);
    c.U32(uint32_t(curves.size()));
    c.RecordTable(curves.size(), [&](size_t i) { WriteCurve(c, curves[i], true); });
    return c;
}

namespace
{
// The length test comes first because the subtraction would wrap for a tail longer than s.
bool EndsWith(const std::string& s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
} // namespace

// Works out where the payload of c will lie, by the same sum as Build: behind a single chunk of 10
// bytes it is 8 + 18 + 8 = 34. The result holds only if the chunks before c do not grow
// afterwards. The string pool gets its size in Build, so a pool that comes before c cannot be
// counted and is refused.
uint32_t Writer::PayloadStartWhileWriting(const Chunk& c) const
{
    uint32_t start = 8;
    for (const Chunk& other : m_chunks)
    {
        if (other.Id() == c.Id()) break;
        if (other.Id() == m_strg) throw std::logic_error("the string pool must come after sequence records");
        start += 8 + other.Size();
    }
    return start + 8;
}

// Writes a sequence as one continuous stream: nested parts follow one another behind their counts,
// with offsets used only for strings. A reader has to walk through it in exactly this order, so no
// part can be left out or moved by itself.
void Writer::WriteSequence(Chunk& c, const SequenceDef& s)
{
    const uint32_t start = PayloadStartWhileWriting(c);
    // Aligns on the position in the file, which can differ from that in the chunk when the sizes
    // of earlier chunks are not multiples of 4. With the payload at 58 and 21 bytes written the
    // position is 79, so one zero is added.
    auto align = [&c, start]
    {
        while ((start + c.Size()) % 4 != 0)
            c.U8(0);
    };
    // The run of words has no count, so the caller must give as many as the kind of track calls
    // for. A word with text becomes an offset into the string pool, and a curve follows directly
    // behind the words.
    auto words = [this, &c](const SeqChannelDef& ch)
    {
        c.I32(ch.channel);
        for (const SeqWord& w : ch.words)
        {
            if (w.text)
                c.Offset(String(*w.text));
            else
                c.U32(w.value);
        }
        if (ch.curve) WriteCurve(c, *ch.curve, false);
    };
    // The messages, the moments and the keyframes of the tracks all use this form.
    auto keyframes = [&c, &words](const std::vector<SeqKeyframeDef>& keys)
    {
        c.U32(uint32_t(keys.size()));
        for (const SeqKeyframeDef& k : keys)
        {
            c.F32(k.frame);
            c.F32(k.length);
            c.U32(k.stretch);
            c.U32(k.disabled);
            c.U32(uint32_t(k.channels.size()));
            for (const SeqChannelDef& ch : k.channels)
                words(ch);
        }
    };
    // The lambda calls itself for sub-tracks and needs a named type for that; with auto it could
    // not be used inside its own initialiser.
    std::function<void(const SeqTrackDef&)> track = [&](const SeqTrackDef& t)
    {
        c.Offset(String(t.type));
        c.Offset(OptString(t.name));
        c.I32(t.subType);
        c.I32(t.traits);
        c.U32(t.claim);
        c.U32(uint32_t(t.tags.size()));
        c.U32(uint32_t(t.curves.size()));
        c.U32(uint32_t(t.subTracks.size()));
        for (auto [kind, target] : t.tags)
        {
            c.I32(kind);
            // Only kind 0 has a second word, so tags differ in length and the target of any other
            // kind is not stored.
            if (kind == 0) c.I32(target);
        }
        for (const std::optional<CurveDef>& curve : t.curves)
        {
            // The type name tells a reader whether a curve follows. "None" keeps the place of an
            // absent curve in the list.
            c.Offset(curve ? String("OVAnimCurve") : String("None"));
            if (curve) WriteCurve(c, *curve, false);
        }
        for (const SeqTrackDef& sub : t.subTracks)
            track(sub);
        // Only the end of the type name is tested, so any prefix is accepted. Clip-mask and group
        // tracks stop after their sub-tracks, with neither padding nor a keyframe count, and
        // keyframes given for them are not stored.
        const bool noKeys = EndsWith(t.type, "ClipMaskTrack") || EndsWith(t.type, "ClipMask_Mask") ||
                            EndsWith(t.type, "ClipMask_Subject") || EndsWith(t.type, "GroupTrack");
        if (noKeys) return;
        align();
        // This word exists only for these two kinds of track and stands between the padding and
        // the keyframe count.
        if (EndsWith(t.type, "RealTrack") || EndsWith(t.type, "ColourTrack")) c.I32(t.interpolation);
        keyframes(t.keyframes);
    };
    c.Offset(OptString(s.name));
    c.I32(s.loopMode);
    c.F32(s.speed);
    c.I32(s.speedType);
    c.F32(s.length);
    c.I32(s.xorigin);
    c.I32(s.yorigin);
    c.F32(s.volume);
    keyframes(s.messages);
    c.U32(uint32_t(s.tracks.size()));
    for (const SeqTrackDef& t : s.tracks)
        track(t);
    c.U32(uint32_t(s.events.size()));
    for (const auto& [slot, name] : s.events)
    {
        c.I32(slot);
        c.Offset(String(name));
    }
    keyframes(s.moments);
}

// This chunk has to be added before the string pool, as WriteSequence throws when it finds the
// pool further ahead in the file.
Chunk& Writer::AddSequences(const std::vector<std::optional<SequenceDef>>& sequences)
{
    Chunk& c = Add("SEQN");
    c.U32(0);
    c.U32(uint32_t(sequences.size()));
    c.RecordTable(sequences.size(),
                  [&](size_t i)
                  {
                      if (!sequences[i]) return;
                      WriteSequence(c, *sequences[i]);
                  });
    return c;
}

Chunk& Writer::AddTimelines(const std::vector<std::optional<TimelineDef>>& timelines)
{
    Chunk& c = Add("TMLN");
    c.U32(uint32_t(timelines.size()));
    c.RecordTable(timelines.size(),
                  [&](size_t i)
                  {
                      if (!timelines[i]) return;
                      const TimelineDef& t = *timelines[i];
                      c.Offset(OptString(t.name));
                      c.U32(uint32_t(t.moments.size()));
                      std::vector<uint32_t> events;
                      for (auto [time, code] : t.moments)
                      {
                          c.I32(time);
                          events.push_back(c.U32(0));
                      }
                      for (size_t j = 0; j < t.moments.size(); ++j)
                      {
                          const int32_t code = t.moments[j].second;
                          // Negative codes end the record early. With -2, this moment's slot and
                          // those of later moments keep the offset 0. Any other negative code
                          // writes an event with an action count of 0 first, and only the later
                          // slots stay 0.
                          if (code == -2) return;
                          c.SetOffset(events[j], c.Here());
                          c.I32(0);
                          c.U32(code >= 0 ? 1 : 0);
                          if (code < 0) return;
                          // The action has the same form as in AddObjects: 32 zero bytes and then
                          // the code index.
                          const uint32_t action = c.U32(0);
                          c.SetOffset(action, c.Here());
                          c.Zeros(32);
                          c.I32(code);
                      }
                  });
    return c;
}
} // namespace DataFile

// ---------------------------------------------------------------------------
// Vector payloads and TAGS.

namespace DataFile
{
namespace
{
// A plain little-endian byte stream. It can do without the fix-ups of Chunk because a vector
// payload holds counts and values in sequence and no file positions.
struct Words
{
    std::vector<uint8_t> out;
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
    // Aligns from the start of this stream. Where the finished bytes land in a chunk or in the
    // file has no influence on it.
    void Pad()
    {
        while (out.size() % 4)
            out.push_back(0);
    }
    void Floats(const std::vector<float>& f)
    {
        for (float x : f)
            F32(x);
    }
    void Slots(const std::vector<uint32_t>& v)
    {
        for (uint32_t x : v)
            U32(x);
    }
};
} // namespace

// The version decides the layout throughout: 5 adds the fill fringes and offsets, 6 those of the
// lines, and 8 puts a tpe word in the place of image bytes and adds one to gradient fills.
std::vector<uint8_t> BuildVectorPayload(const VectorDef& v)
{
    Words w;
    // Without a version word the payload counts as version 4, whatever v.version says. The tests
    // below use this value, so the newer parts are then left out.
    const uint32_t version = v.versionWord ? v.version : 4;
    // The top bit tells whether a version word follows, and the other bits give the length of
    // jpegTables: 10 bytes with a version word make 0x8000000A.
    w.U32(uint32_t(v.jpegTables.size()) | (v.versionWord ? 0x80000000u : 0));
    if (v.versionWord) w.U32(v.version);
    w.Bytes(v.jpegTables);
    w.Pad();
    w.U32(uint32_t(v.items.size()));
    for (const VectorItemDef& item : v.items)
    {
        w.U32(item.kind);
        w.U32(item.id);
        if (item.kind == 1)
        {
            for (uint32_t b : item.bounds)
                w.U32(b);
            w.U32(uint32_t(item.subShapes.size()));
            for (const VectorSubShapeDef& s : item.subShapes)
            {
                w.U32(uint32_t(s.fills.size()));
                w.U32(uint32_t(s.lines.size()));
                w.U32(uint32_t(s.meshes.size()));
                for (const VectorFillDef& f : s.fills)
                {
                    // The kind goes out for any fill. One outside 1 to 3 has no further words.
                    w.U32(f.kind);
                    if (f.kind == 1)
                        w.U32(f.colour);
                    else if (f.kind == 2)
                    {
                        w.U32(f.gradientKind);
                        if (version >= 8) w.U32(uint32_t(f.tpe));
                        for (float m : f.matrix)
                            w.F32(m);
                        w.U32(0), w.U32(0), w.U32(0);
                        w.U32(uint32_t(f.stops.size()));
                        for (const auto& st : f.stops)
                            w.U32(st.first), w.U32(st.second);
                    }
                    else if (f.kind == 3)
                    {
                        w.U32(f.fillMode);
                        w.U32(f.bitmapId);
                        for (float m : f.matrix)
                            w.F32(m);
                        w.U32(0), w.U32(0), w.U32(0);
                    }
                }
                for (uint32_t l : s.lines)
                    w.U32(l);
                for (const VectorMeshDef& m : s.meshes)
                {
                    // The header counts elements and not array values: 8 floats in fillVerts are 4
                    // points, and 6 indices in fillTris are 2 triangles. The divisions round down,
                    // so the arrays must come in whole pairs and triples for the counts to match
                    // what is written.
                    uint32_t h[12] = {m.h0,
                                      uint32_t(m.fillStyle),
                                      uint32_t(m.lineStyle),
                                      uint32_t(m.fillVerts.size() / 2),
                                      uint32_t(m.edges.size() / 2),
                                      uint32_t(m.fillTris.size() / 3),
                                      uint32_t(m.lineVerts.size() / 2),
                                      uint32_t(m.lineTris.size() / 3),
                                      uint32_t(m.fillFringe.size() / 2),
                                      uint32_t(m.fillOffsets.size() / 2),
                                      uint32_t(m.lineFringe.size() / 2),
                                      uint32_t(m.lineOffsets.size() / 2)};
                    // An override changes a count in the header but not the arrays written below.
                    // Its first member is an index into h and must be below 12. One that lies past
                    // the header length of the version has no effect.
                    for (const auto& o : m.countOverrides)
                        h[o.first] = o.second;
                    // The header length has to match the arrays written for the version: 8 words
                    // end with the line triangles, 10 add the fill fringe and its offsets, and 12
                    // add the two for lines.
                    const int words = version >= 6 ? 12 : version >= 5 ? 10 : 8;
                    for (int i = 0; i < words; ++i)
                        w.U32(h[i]);
                    w.Floats(m.fillVerts);
                    w.Slots(m.edges);
                    w.Slots(m.fillTris);
                    w.Floats(m.lineVerts);
                    w.Slots(m.lineTris);
                    if (version >= 5)
                    {
                        w.Slots(m.fillFringe);
                        w.Floats(m.fillOffsets);
                    }
                    if (version >= 6)
                    {
                        w.Slots(m.lineFringe);
                        w.Floats(m.lineOffsets);
                    }
                }
            }
        }
        else if (item.kind == 2)
        {
            w.U32(item.format);
            w.U32(uint32_t(item.width));
            w.U32(uint32_t(item.height));
            // Below version 8 the three sizes come first, then the three blocks without a gap, and
            // one padding closes them together. A reader must add up the sizes before it rounds.
            if (version >= 8)
                w.U32(uint32_t(item.tpe));
            else
            {
                w.U32(uint32_t(item.a.size()));
                w.U32(uint32_t(item.b.size()));
                w.U32(uint32_t(item.c.size()));
                w.Bytes(item.a);
                w.Bytes(item.b);
                w.Bytes(item.c);
                w.Pad();
            }
        }
    }
    w.U32(0);
    // The frame and mask counts and the mask size are stated before the frames, while the masks
    // themselves come last, behind all the frames.
    w.U32(uint32_t(v.frames.size()));
    for (float b : v.bounds)
        w.F32(b);
    w.U32(uint32_t(v.masks.size()));
    w.U32(uint32_t(v.maskWidth));
    w.U32(uint32_t(v.maskHeight));
    for (const VectorFrameDef& f : v.frames)
    {
        w.U32(uint32_t(f.placements.size()));
        for (float b : f.bounds)
            w.F32(b);
        for (const VectorPlacementDef& p : f.placements)
        {
            w.U32(p.present);
            w.U32(p.item);
            w.U32(uint32_t(p.depth));
            w.U32(uint32_t(p.clipDepth));
            // Stored blue, green, red, alpha.
            const int order[4] = {2, 1, 0, 3};
            // The values are picked by index 2, 1, 0, 3, so {10, 20, 30, 40} goes out as 30, 20,
            // 10, 40. The added values below use the same order.
            for (int i : order)
                w.U32(uint32_t(p.mul[size_t(i)]));
            for (int i : order)
                w.U32(uint32_t(p.add[size_t(i)]));
            for (float b : p.bounds)
                w.F32(b);
            for (float m : p.matrix)
                w.F32(m);
            w.U32(0), w.U32(0), w.U32(0);
        }
    }
    for (const auto& m : v.masks)
    {
        // The size leaves out the padding, so a reader has to round up to find the next mask: 5
        // bytes are followed by three zeros.
        w.U32(uint32_t(m.size()));
        w.Bytes(m);
        w.Pad();
    }
    return w.out;
}

Chunk& Writer::AddPaths(const std::vector<std::optional<PathDef>>& paths)
{
    Chunk& c = Add("PATH");
    c.U32(uint32_t(paths.size()));
    c.RecordTable(paths.size(),
                  [&](size_t i)
                  {
                      if (!paths[i]) return;
                      const PathDef& p = *paths[i];
                      c.Offset(String(p.name));
                      c.I32(p.kind);
                      c.U32(p.closed);
                      c.I32(p.precision);
                      c.U32(uint32_t(p.points.size()));
                      for (const auto& pt : p.points)
                          c.F32(pt[0]), c.F32(pt[1]), c.F32(pt[2]);
                  });
    return c;
}

// Tag names occur in the common list and again under each asset. String gives equal names the same
// pool entry, so both places hold the same offset. The names under an asset are not compared with
// the list, so the caller has to keep the two in agreement.
Chunk& Writer::AddTags(const TagsDef& tags)
{
    Chunk& c = Add("TAGS");
    c.U32(tags.version);
    c.U32(uint32_t(tags.tags.size()));
    for (const std::string& t : tags.tags)
        c.Offset(String(t));
    c.U32(uint32_t(tags.assets.size()));
    c.RecordTable(tags.assets.size(),
                  [&](size_t i)
                  {
                      c.U32(tags.assets[i].first);
                      c.U32(uint32_t(tags.assets[i].second.size()));
                      for (const std::string& t : tags.assets[i].second)
                          c.Offset(String(t));
                  });
    return c;
}
} // namespace DataFile
