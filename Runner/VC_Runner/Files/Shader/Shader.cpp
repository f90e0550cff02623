/*
 * Keeps the loaded shaders in two lists, records by shader id and programs by index, and moves
 * uniform values from the game to the graphics device. Loading parses both stages' reflection,
 * links a program and looks up the built-in uniforms once per shader. Setting a shader just marks
 * it pending; Shader_Commit makes it current and fills in matrices, ambient colour and lights. The
 * uniform setters write to CPU copies of the constant buffers and mark them dirty, and
 * Shader_BindConstantBuffers uploads those. The CPU copies outlive the device objects, so a
 * program can be rebuilt after a device loss with its values intact.
 */
#include "Files/Shader/Shader.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Lights.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace
{
// Owns the records. A record's position is its id, so nothing may be erased from the middle.
std::vector<ShaderRecord*> s_records;
// Owns the programs. Records refer to them by index, and failed shaders add none: if record 0
// fails and record 1 links, record 1 has program 0.
std::vector<ShaderProgram*> s_programs;
// What the game asked for last, against s_current, which is what the last commit put in force.
// Both borrow from s_records.
ShaderRecord* s_pending = nullptr;
ShaderRecord* s_current = nullptr;
bool s_commitNeeded = false;
int32_t s_baseStage = 0;

// One stage's reflection data.
struct Reflection
{
    struct Buffer
    {
        std::string name;
        int32_t slot;
        uint32_t size;
    };
    std::vector<Buffer> buffers;
    std::vector<ShaderUniform> uniforms;
    std::vector<ShaderSampler> samplers;
    std::vector<std::pair<std::string, uint32_t>> inputs; // semantic name and index
};

// All offsets in the container, those of strings included, count from its own start at `at`, not
// from the file's. Reads that fail inside the loops are caught by the ok() checks at the end, so
// `out` may be partly filled when this returns false.
bool ParseReflection(DataReader& r, uint32_t at, Reflection& out)
{
    DataReader head = r.Record(at, 52);
    if (!head.ok()) return false;
    const uint32_t nBuffers = head.Count(4), nUniforms = head.Count(8), nSamplers = head.Count(12);
    const uint32_t nInputs = head.Count(20);
    // The caps keep a damaged count from driving the record sizes and loops below.
    if (!head.ok() || nBuffers > 14 || nUniforms > 4096 || nSamplers > 16 || nInputs > 32) return false;
    DataReader buffers = r.Record(at + head.U32(28), size_t(nBuffers) * 20);
    DataReader uniforms = r.Record(at + head.U32(32), size_t(nUniforms) * 32);
    DataReader samplers = r.Record(at + head.U32(36), size_t(nSamplers) * 12);
    DataReader inputs = r.Record(at + head.U32(44), size_t(nInputs) * 20);
    auto text = [&](DataReader& list, size_t pos) {
        const char* s = r.String(at + list.U32(pos));
        return std::string(s ? s : "");
    };
    for (uint32_t i = 0; i < nBuffers; ++i)
        out.buffers.push_back({text(buffers, i * 20), buffers.I32(i * 20 + 4), buffers.U32(i * 20 + 16)});
    for (uint32_t i = 0; i < nUniforms; ++i)
    {
        const size_t p = size_t(i) * 32;
        ShaderUniform u;
        u.name = text(uniforms, p);
        u.bufferIndex = uniforms.I32(p + 4);
        u.offset = uniforms.U32(p + 8);
        u.size = uniforms.U32(p + 12);
        u.type = uniforms.U32(p + 16);
        u.columns = uniforms.U32(p + 20);
        u.rows = uniforms.U32(p + 24);
        u.elements = uniforms.U32(p + 28);
        out.uniforms.push_back(u);
    }
    for (uint32_t i = 0; i < nSamplers; ++i) out.samplers.push_back({text(samplers, i * 12), samplers.I32(i * 12 + 4), 0});
    for (uint32_t i = 0; i < nInputs; ++i) out.inputs.push_back({text(inputs, i * 20), inputs.U32(i * 20 + 4)});
    return r.ok() && buffers.ok() && uniforms.ok() && samplers.ok() && inputs.ok();
}

// The comparison ignores case. A semantic that matches no usage name counts as usage 4.
uint32_t UsageOfSemantic(const std::string& name)
{
    for (uint32_t usage = 1; usage <= 12; ++usage)
        if (strcasecmp(name.c_str(), VertexFormat_UsageName(usage)) == 0) return usage;
    return 4;
}

// The device objects of a program: its linked program and constant buffers.
// 0, or -1 when the vertex stage cannot be made here, -2 for the pixel stage.
int32_t CreateDeviceObjects(ShaderProgram* p)
{
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!d || p->vertexText.empty()) return -1;
    if (p->pixelText.empty()) return -2;
    std::vector<const char*> attributes, vertexBlocks, pixelBlocks, samplers;
    for (const std::string& a : p->attributes) attributes.push_back(a.c_str());
    // A slot without a block name is passed as null rather than left out, because the position in
    // the list is the slot number. The pointers borrow from the program's strings, which must stay
    // unchanged until CreateProgram returns.
    for (const std::string& b : p->vertexBlockNames) vertexBlocks.push_back(b.empty() ? nullptr : b.c_str());
    for (const std::string& b : p->pixelBlockNames) pixelBlocks.push_back(b.empty() ? nullptr : b.c_str());
    for (const std::string& s : p->samplerNames) samplers.push_back(s.empty() ? nullptr : s.c_str());
    HostProgramDesc desc;
    desc.vertexText = p->vertexText.c_str();
    desc.fragmentText = p->pixelText.c_str();
    desc.attributes = attributes.data();
    desc.attributeCount = uint32_t(attributes.size());
    desc.vertexBlocks = vertexBlocks.data();
    desc.vertexBlockCount = uint32_t(vertexBlocks.size());
    desc.pixelBlocks = pixelBlocks.data();
    desc.pixelBlockCount = uint32_t(pixelBlocks.size());
    desc.samplers = samplers.data();
    desc.samplerCount = uint32_t(samplers.size());
    std::string log;
    if (const HostHResult hr = d->CreateProgram(desc, &p->device, &log); hr < 0)
    {
        if (!log.empty()) g_pDebugConsole->Output("%s\n", log.c_str());
        p->device = nullptr;
        return hr == kHostFragmentRefused ? -2 : -1;
    }
    for (ShaderConstantBuffer& b : p->buffers)
    {
        // A buffer is made at least 16 bytes long, even when the reflection gives a smaller size.
        const HostHResult hr = d->CreateBuffer(HostBufferKind::Constant, std::max(b.size, 16u), nullptr, &b.buffer);
        Graphics_CheckHResult(hr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
        // The new buffer has no contents yet, so the CPU copy must go up at the next bind. After a
        // device loss this is what restores the uniform values.
        b.dirty = true;
    }
    return 0;
}

// Does not take the program out of s_programs; the caller clears the list or has not added it yet.
void FreeProgram(ShaderProgram* p)
{
    if (HostGraphicsDevice* d = g_pGraphicsDevice)
    {
        d->Release(p->device);
        for (ShaderConstantBuffer& b : p->buffers) d->Release(b.buffer);
    }
    Shader_ReleaseLayouts(p->layouts);
    delete p;
}

// Builds a program from both stages' reflection and the GLSL texts: its
// index, -1 when the vertex stage cannot be made here, -2 for the pixel stage.
int32_t CreateProgram(DataReader& r, const ShaderRecord& record)
{
    Reflection vs, ps;
    if (!ParseReflection(r, record.vertexData, vs)) return -1;
    if (!ParseReflection(r, record.pixelData, ps)) return -2;
    if (!record.glslVertex) return -1;
    if (!record.glslPixel) return -2;
    auto* p = new ShaderProgram;
    // The program keeps its own copy of the texts, since Shader_RecreateDeviceObjects links from
    // them again.
    p->vertexText = record.glslVertex;
    p->pixelText = record.glslPixel;
    p->attributes = record.attributes;
    auto addBuffers = [&](const Reflection& refl, uint8_t stage, std::vector<std::string>& names) {
        for (const Reflection::Buffer& b : refl.buffers)
        {
            ShaderConstantBuffer cb;
            cb.slot = b.slot;
            cb.size = b.size;
            cb.stage = stage;
            cb.data.assign(b.size, 0);
            p->buffers.push_back(std::move(cb));
            if (b.slot >= 0 && b.slot < 14)
            {
                // Names are stored by slot, with empty strings filling the gaps: a single block in
                // slot 2 gives a list of three, the first two empty.
                if (names.size() <= size_t(b.slot)) names.resize(size_t(b.slot) + 1);
                names[size_t(b.slot)] = b.name;
            }
        }
    };
    addBuffers(vs, 0, p->vertexBlockNames);
    addBuffers(ps, 1, p->pixelBlockNames);
    // Pixel buffers follow the vertex buffers in one list, so pixel uniforms are shifted by this
    // count. With two vertex buffers, a pixel uniform of buffer 0 ends up with bufferIndex 2.
    const int32_t vertexBuffers = int32_t(vs.buffers.size());
    auto addSamplers = [&](const Reflection& refl, uint8_t stage) {
        for (ShaderSampler s : refl.samplers)
        {
            s.stage = stage;
            // Just the pixel stage's samplers are named to the device by slot; the vertex stage's
            // go into the lookup list alone.
            if (stage == 1 && s.slot >= 0 && s.slot < int32_t(kHostMaxStages))
            {
                if (p->samplerNames.size() <= size_t(s.slot)) p->samplerNames.resize(size_t(s.slot) + 1);
                p->samplerNames[size_t(s.slot)] = s.name;
            }
            p->samplers.push_back(s);
        }
    };
    addSamplers(vs, 0);
    addSamplers(ps, 1);
    auto addUniforms = [&](const Reflection& refl, int32_t base) {
        for (ShaderUniform u : refl.uniforms)
        {
            u.bufferIndex += base;
            if (u.bufferIndex < 0 || u.bufferIndex >= int32_t(p->buffers.size())) continue;
            // A uniform must lie inside its buffer's copy.
            const ShaderConstantBuffer& b = p->buffers[size_t(u.bufferIndex)];
            // Written as a subtraction so that offset plus size cannot wrap around. With a 64-byte
            // buffer, a uniform at offset 48 of size 32 is dropped, as 32 > 64 - 48.
            // Shader_SetUniformData relies on this and does not check the buffer's end again.
            if (u.offset > b.size || u.size > b.size - u.offset) continue;
            p->uniforms.push_back(u);
        }
    };
    addUniforms(vs, 0);
    addUniforms(ps, vertexBuffers);
    for (const auto& [name, index] : vs.inputs) p->inputs.push_back({UsageOfSemantic(name), index});
    // Without a device (a headless run) the program keeps its lists and CPU
    // copies, as after a device loss: its device objects come with a device.
    if (const int32_t made = g_pGraphicsDevice ? CreateDeviceObjects(p) : 0; made < 0)
    {
        FreeProgram(p);
        return made;
    }
    s_programs.push_back(p);
    return int32_t(s_programs.size()) - 1;
}

// A uniform is found under its plain name or with one leading underscore. Vertex uniforms come
// first in the list, so a name that both stages declare gives the vertex one.
int32_t FindUniform(const ShaderProgram* p, const char* name)
{
    for (size_t i = 0; i < p->uniforms.size(); ++i)
    {
        const std::string& u = p->uniforms[i].name;
        if (u == name || (u.size() > 1 && u[0] == '_' && u.compare(1, std::string::npos, name) == 0))
            return int32_t(i);
    }
    return -1;
}

// Returns the sampler's slot, which is the texture stage to bind to, not its position in the list.
int32_t FindSampler(const ShaderProgram* p, const char* name)
{
    const std::string prefixed = std::string("sampler__") + name;
    for (const ShaderSampler& s : p->samplers)
        if (s.name == name || s.name == prefixed) return s.slot;
    return -1;
}

void FindBuiltInUniforms(ShaderRecord* record);

// Each false return leaves an error on the record except the one where both data offsets are zero;
// Shader_LoadRecords fills in that case.
bool Create(DataReader& r, ShaderRecord* record)
{
    // When one stage has data and the other has none, the offset leads to an error text for that
    // stage instead of a reflection container.
    if (record->vertexData && !record->pixelData)
    {
        const char* text = r.String(record->vertexData);
        record->error = text ? text : "";
        record->hasError = true;
        record->errorStage = 0;
        return false;
    }
    if (record->pixelData && !record->vertexData)
    {
        const char* text = r.String(record->pixelData);
        record->error = text ? text : "";
        record->hasError = true;
        record->errorStage = 1;
        return false;
    }
    if (!record->vertexData) return false;
    const int32_t index = CreateProgram(r, *record);
    if (index < 0)
    {
        record->hasError = true;
        record->errorStage = index == -1 ? 0 : 1;
        record->error = index == -1 ? "Vertex shader not compatible with this device"
                                    : "Pixel shader not compatible with this device";
        return false;
    }
    record->program = index;
    FindBuiltInUniforms(record);
    return true;
}

// A name the shader doesn't declare gives -1, which the commit code tests before it writes. Here
// baseTexture is a texture stage, while the others are indices into the program's uniforms.
void FindBuiltInUniforms(ShaderRecord* record)
{
    const ShaderProgram* p = s_programs[size_t(record->program)];
    record->baseTexture = FindSampler(p, "ov_BaseTexture");
    record->matrices = FindUniform(p, "ov_Matrices");
    record->lightsDirection = FindUniform(p, "ov_Lights_Direction");
    record->lightsPosRange = FindUniform(p, "ov_Lights_PosRange");
    record->lightsColour = FindUniform(p, "ov_Lights_Colour");
    record->ambient = FindUniform(p, "ov_AmbientColour");
    record->lightingEnabled = FindUniform(p, "ov_LightingEnabled");
}

// Null also when the current shader failed to build and so has no program.
ShaderProgram* CurrentProgram()
{
    if (!s_current || s_current->program < 0 || s_current->program >= int32_t(s_programs.size())) return nullptr;
    return s_programs[size_t(s_current->program)];
}

bool SetOnCurrent(int32_t index, const void* data, uint32_t bytes)
{
    ShaderProgram* p = CurrentProgram();
    if (!p || index < 0 || index >= int32_t(p->uniforms.size())) return false;
    Shader_SetUniformData(p, index, data, bytes);
    return true;
}
} // namespace

// Finds or makes the layout that feeds these inputs from vertices of one format. The cache is
// keyed by format alone, so one cache must serve one set of inputs. A null layout is cached too,
// so a mismatch is reported once and not at every draw.
HostInputLayout* Shader_CreateInputLayout(InputLayoutCache& cache, const ShaderInput* inputs, uint32_t count,
                                          uint32_t format)
{
    // Draws in a row tend to share a format, so the last hit is tried before the search.
    if (cache.last >= 0 && cache.entries[size_t(cache.last)].first == format)
        return cache.entries[size_t(cache.last)].second;
    for (size_t i = 0; i < cache.entries.size(); ++i)
        if (cache.entries[i].first == format)
        {
            cache.last = int32_t(i);
            return cache.entries[i].second;
        }
    HostInputElement elements[16];
    uint32_t n = 0;
    const VertexFormat* user = (format & kVertexFormatIdBit) ? VertexFormat_Get(format) : nullptr;
    for (uint32_t i = 0; i < count && n < 16; ++i)
    {
        const ShaderInput& in = inputs[i];
        if (user)
        {
            for (int32_t e = 0; e < user->count; ++e)
                if (user->elements[e].usage == in.usage && user->semanticIndex[e] == in.index && user->inputElements)
                {
                    elements[n] = user->inputElements[e];
                    // The element is copied from the vertex format, then tied to the shader
                    // input's position, which serves as its attribute number. An input that the
                    // format doesn't supply gets no element.
                    elements[n++].attribute = int32_t(i);
                    break;
                }
            continue;
        }
        if (in.index != 0) continue;
        // These three built-in formats are numbered by their vertex size in bytes, and the offsets
        // below follow from that. Format 24 holds usage 4 at 0, usage 2 at 8 and usage 1 at 12;
        // format 36 holds usage 1 at 0, usage 3 at 12, usage 2 at 24 and usage 4 at 28.
        const bool f16 = format == 16, f24 = format == 24, f36 = format == 36;
        const int32_t a = int32_t(i);
        switch (in.usage)
        {
        case 1:
            if (f16 || f24 || f36) elements[n++] = {HostElementFormat::Float3, f24 ? 12u : 0u, a};
            break;
        case 2:
            if (f16 || f24 || f36) elements[n++] = {HostElementFormat::UByte4Norm, f16 ? 12u : f24 ? 8u : 24u, a};
            break;
        case 4:
            if (f24 || f36) elements[n++] = {HostElementFormat::Float2, f24 ? 0u : 28u, a};
            break;
        case 3:
            if (f36) elements[n++] = {HostElementFormat::Float3, 12, a};
            break;
        default: break;
        }
    }
    HostInputLayout* layout = nullptr;
    if (n > 0 && g_pGraphicsDevice && g_pGraphicsDevice->CreateInputLayout(elements, n, &layout) < 0)
    {
        layout = nullptr;
        g_pDebugConsole->Output(
            "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    }
    cache.entries.push_back({format, layout});
    cache.last = int32_t(cache.entries.size()) - 1;
    return layout;
}

void Shader_ReleaseLayouts(InputLayoutCache& cache)
{
    if (HostGraphicsDevice* d = g_pGraphicsDevice)
        for (auto& e : cache.entries) d->Release(e.second);
    cache.entries.clear();
    // Must be reset with the entries, because the shortcut in Shader_CreateInputLayout indexes
    // them by it.
    cache.last = -1;
}

// Ids, program indices and record pointers held elsewhere are invalid after this. The pending and
// current pointers are cleared here because they point into the deleted records.
void Shader_FreeAll()
{
    for (ShaderRecord* r : s_records) delete r;
    s_records.clear();
    for (ShaderProgram* p : s_programs) FreeProgram(p);
    s_programs.clear();
    s_pending = s_current = nullptr;
    s_commitNeeded = false;
    s_baseStage = 0;
}

bool Shader_LoadRecords(DataReader& r)
{
    Shader_FreeAll();
    DataReader::List list = r.CountedList(0);
    if (!r.ok()) return false;
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const uint32_t at = list[i];
        // An empty entry makes no record and takes no id, so ids can run behind the positions in
        // the file's list.
        if (at == 0) continue;
        DataReader rec = r.Record(at, 44);
        if (!rec.ok()) return false;
        auto* record = new ShaderRecord;
        record->id = int32_t(s_records.size());
        const char* name = r.String(rec.U32(0));
        record->name = name ? name : "";
        record->type = rec.U32(4) & 0x7FFFFFFF;
        record->glslVertex = rec.U32(16) ? r.String(rec.U32(16)) : nullptr;
        record->glslPixel = rec.U32(20) ? r.String(rec.U32(20)) : nullptr;
        record->vertexData = rec.U32(32);
        record->pixelData = rec.U32(36);
        const uint32_t attributes = rec.U32(40);
        // At most 64 names (256 bytes) are opened. For a larger count the loop depends on the
        // reader ceasing to be ok.
        DataReader names = r.Record(at + 44, size_t(std::min(attributes, 64u)) * 4);
        for (uint32_t a = 0; a < attributes && names.ok(); ++a)
        {
            const char* n = r.String(names.U32(size_t(a) * 4));
            record->attributes.push_back(n ? n : "");
        }
        // Added before the checks, so that a damaged shader still keeps its id and the ids after
        // it don't shift.
        s_records.push_back(record);
        if (!r.ok() || !names.ok())
        {
            // A new reader over the same window drops the failed state, so that the next entries
            // can still be read.
            r = DataReader(r.File(), r.FileSize(), r.Window(), r.Size());
            record->hasError = true;
            record->error = "Invalid shader";
            continue;
        }
        if (!Create(r, record) && !record->hasError)
        {
            g_pDebugConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                    record->name.c_str());
            record->hasError = true;
            record->error = "Invalid shader";
        }
        // A damaged reflection container fails only its own shader.
        if (!r.ok()) r = DataReader(r.File(), r.FileSize(), r.Window(), r.Size());
    }
    return true;
}

// Takes ownership of the program, and frees it when it cannot be linked, which includes running
// without a device. Its buffer sizes, uniforms and samplers must be filled in beforehand. Call it
// after Shader_LoadRecords, which begins by freeing all records and programs.
int32_t Shader_AddEngineProgram(const char* name, ShaderProgram* program)
{
    for (ShaderConstantBuffer& b : program->buffers) b.data.assign(b.size, 0);
    if (CreateDeviceObjects(program) < 0)
    {
        FreeProgram(program);
        return -1;
    }
    s_programs.push_back(program);
    auto* record = new ShaderRecord;
    record->id = int32_t(s_records.size());
    record->name = name;
    record->attributes = program->attributes;
    record->program = int32_t(s_programs.size()) - 1;
    FindBuiltInUniforms(record);
    s_records.push_back(record);
    return record->id;
}

bool Shader_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    // Fails just for an unreadable list or record header. Damage inside one shader stays on its
    // record and is raised when that shader is committed.
    if (!Shader_LoadRecords(r)) return WAD_ReportDamage("SHDR", "bad shader entry");
    return true;
}

ShaderRecord* Shader_Get(int32_t id)
{
    return id >= 0 && id < int32_t(s_records.size()) ? s_records[size_t(id)] : nullptr;
}

bool Shader_Exists(int32_t id)
{
    return Shader_Get(id) != nullptr;
}

const char* Shader_GetName(int32_t id)
{
    const ShaderRecord* r = Shader_Get(id);
    return r ? r->name.c_str() : "<undefined>";
}

int32_t Shader_FindByName(const char* name)
{
    for (const ShaderRecord* r : s_records)
        if (r->name == name) return r->id;
    return -1;
}

int32_t Shader_Count()
{
    return int32_t(s_records.size());
}

ShaderProgram* Shader_GetProgram(int32_t index)
{
    return index >= 0 && index < int32_t(s_programs.size()) ? s_programs[size_t(index)] : nullptr;
}

// The index belongs to this record's program. The Shader_SetUniform functions apply it to the
// current program, so the record must be committed before the index is used with them.
int32_t Shader_GetUniform(const ShaderRecord* record, const char* name)
{
    const ShaderProgram* p = record ? Shader_GetProgram(record->program) : nullptr;
    return p ? FindUniform(p, name) : -1;
}

int32_t Shader_GetSampler(const ShaderRecord* record, const char* name)
{
    const ShaderProgram* p = record ? Shader_GetProgram(record->program) : nullptr;
    return p ? FindSampler(p, name) : -1;
}

void Shader_SetPending(ShaderRecord* record)
{
    if (record == s_pending) return;
    s_pending = record;
    // Compared with the current shader, so going back before a draw costs nothing: with A current,
    // setting B makes this true and setting A again makes it false.
    s_commitNeeded = s_pending != s_current;
}

ShaderRecord* Shader_GetPending()
{
    return s_pending;
}

ShaderRecord* Shader_GetCurrent()
{
    return s_current;
}

bool Shader_CommitNeeded()
{
    return s_commitNeeded;
}

void Shader_ReportError(const ShaderRecord* record)
{
    if (!record || !record->hasError) return;
    Error_Raise("FATAL ERROR in %s Shader compilation\n\nShaderName: %s\n\n%s",
                record->errorStage == 0 ? "Vertex" : "Fragment", record->name.c_str(), record->error.c_str());
}

void Shader_Commit()
{
    // Must come before s_current changes, so that vertices already batched go out under the shader
    // they were queued with.
    Vertex_FlushBatch();
    s_current = s_pending;
    s_commitNeeded = false;
    // The stage is settled before a failed shader raises: a game that catches
    // the error draws on with the built-in programs, which sample stage 0.
    s_baseStage = s_current && s_current->baseTexture >= 0 ? s_current->baseTexture : 0;
    Shader_ReportError(s_current);
    if (!s_current) return;
    ShaderProgram* p = CurrentProgram();
    if (!p) return;
    const ShaderRecord& r = *s_current;
    Shader_UpdateMatrices();
    if (r.ambient >= 0)
    {
        float c[4];
        // Unpacks the colour from the low byte up: 0xFF804020 gives about 0.125, 0.251, 0.502 and
        // 1.0.
        for (int32_t i = 0; i < 4; ++i) c[i] = float((g_ScriptAmbient >> (8 * i)) & 0xFF) / 255.0f;
        Shader_SetUniformData(p, r.ambient, c, sizeof c);
    }
    float direction[32], colour[32], posRange[32];
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t k = 0; k < 4; ++k)
        {
            const ScriptLight& l = g_ScriptLights[i];
            direction[i * 4 + k] = l.direction[k];
            // A light whose enabled factor is 0 sends a black colour, so the shader can sum all
            // eight without a separate flag.
            colour[i * 4 + k] = l.colour[k] * l.enabled;
            posRange[i * 4 + k] = l.posRange[k];
        }
    if (r.lightsDirection >= 0) Shader_SetUniformData(p, r.lightsDirection, direction, sizeof direction);
    if (r.lightsColour >= 0) Shader_SetUniformData(p, r.lightsColour, colour, sizeof colour);
    if (r.lightsPosRange >= 0) Shader_SetUniformData(p, r.lightsPosRange, posRange, sizeof posRange);
    if (r.lightingEnabled >= 0)
    {
        const int32_t on = g_ScriptLighting ? 1 : 0;
        Shader_SetUniformData(p, r.lightingEnabled, &on, sizeof on);
    }
}

// Sends the five matrices as one block of 5 x 64 = 320 bytes, cut to the uniform's size if that is
// smaller.
void Shader_UpdateMatrices()
{
    ShaderProgram* p = CurrentProgram();
    if (!p || s_current->matrices < 0) return;
    float m[5][16];
    for (int32_t t = 0; t < 5; ++t) Matrix_Get(t, m[t]);
    Shader_SetUniformData(p, s_current->matrices, m, sizeof m);
}

// Null while the program has no device object, as in a headless run or after a device loss.
// Uniforms can still be set then, since the setters go through CurrentProgram.
ShaderProgram* Shader_GetCurrentProgram()
{
    ShaderProgram* p = CurrentProgram();
    return p && p->device ? p : nullptr;
}

int32_t Shader_GetBaseTextureStage()
{
    return s_baseStage;
}

// Values set since the last bind reach the device here, so this has to run after the setters and
// before the draw. A changed buffer is uploaded whole.
void Shader_BindConstantBuffers(ShaderProgram* program)
{
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!d) return;
    for (ShaderConstantBuffer& b : program->buffers)
    {
        if (!b.buffer || b.slot < 0) continue;
        if (b.dirty)
        {
            d->UpdateBuffer(b.buffer, 0, b.data.data(), b.size, HostUpdate::Discard);
            b.dirty = false;
        }
        if (b.stage == 1)
            d->SetPixelConstantBuffer(uint32_t(b.slot), b.buffer);
        else
            d->SetVertexConstantBuffer(uint32_t(b.slot), b.buffer);
    }
}

HostInputLayout* Shader_GetInputLayout(ShaderProgram* program, uint32_t format)
{
    return Shader_CreateInputLayout(program->layouts, program->inputs.data(), uint32_t(program->inputs.size()),
                                    format);
}

bool Shader_SetUniformF(int32_t index, int32_t n, const double values[4])
{
    float f[4] = {};
    n = std::clamp(n, 1, 4);
    for (int32_t i = 0; i < n; ++i) f[i] = float(values[i]);
    return SetOnCurrent(index, f, uint32_t(n) * 4);
}

bool Shader_SetUniformI(int32_t index, int32_t n, const double values[4])
{
    int32_t v[4] = {};
    n = std::clamp(n, 1, 4);
    // The conversion cuts the fraction off towards zero: 2.9 gives 2 and -2.9 gives -2.
    for (int32_t i = 0; i < n; ++i) v[i] = int32_t(values[i]);
    return SetOnCurrent(index, v, uint32_t(n) * 4);
}

namespace
{
// n counts 4-byte values, not elements. A uniform that is not an array has elements 0 and counts
// as one, so a three-column, one-row array of 4 takes up to 12 values and 13 raises the error. The
// product is 64 bits wide so that it cannot wrap.
bool SetArray(int32_t index, int32_t n, const void* data, const char* name)
{
    ShaderProgram* p = CurrentProgram();
    if (!p || index < 0 || index >= int32_t(p->uniforms.size())) return false;
    const ShaderUniform& u = p->uniforms[size_t(index)];
    if (int64_t(n) > int64_t(u.columns) * u.rows * std::max(1u, u.elements))
    {
        Error_Raise("%s: Array too large for shader", name);
        return false;
    }
    Shader_SetUniformData(p, index, data, uint32_t(n) * 4);
    return true;
}
} // namespace

bool Shader_SetUniformFArray(int32_t index, int32_t n, const float* data)
{
    return SetArray(index, n, data, "shader_set_uniform_f_array");
}

bool Shader_SetUniformIArray(int32_t index, int32_t n, const int32_t* data)
{
    return SetArray(index, n, data, "shader_set_uniform_i_array");
}

// n counts whole 4x4 matrices of 64 bytes.
bool Shader_SetUniformMatrices(int32_t index, int32_t n, const float* data)
{
    return SetOnCurrent(index, data, uint32_t(n) * 64);
}

// Writes to the CPU copy in one of three ways: short vectors spread over registers, matrices
// transposed, or a plain copy. The uniform index must be valid, as it isn't checked here. The last
// two ways cut data that is too long, while the first refuses it and writes nothing.
void Shader_SetUniformData(ShaderProgram* program, int32_t uniform, const void* data, uint32_t bytes)
{
    const ShaderUniform& u = program->uniforms[size_t(uniform)];
    ShaderConstantBuffer& b = program->buffers[size_t(u.bufferIndex)];
    uint8_t* dst = b.data.data() + u.offset;
    const auto* src = static_cast<const uint8_t*>(data);
    const uint32_t w = u.columns;
    if (w != 4 && u.elements != 0 && u.rows == 1)
    {
        // An array of short vectors: each starts a 16-byte register.
        const uint32_t run = w * 4;
        const uint32_t k = run ? bytes / run : 0;
        if (k < 1)
        {
            g_pReleaseConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        // The last vector needs no padding. For 48 bytes of three-column vectors, run is 12 and k
        // is 4, so the data lands at 0, 16, 32 and 48 and needs 16 x 4 - 16 + 12 = 60 bytes.
        if (16 * uint64_t(k) - 16 + run > u.size)
        {
            g_pReleaseConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        for (uint32_t i = 0; i < k; ++i) std::memcpy(dst + 16 * i, src + run * i, run);
        // Values left over after the whole vectors begin the next register: 16 bytes of
        // three-column data give one vector at 0 and a single value at 16.
        const uint32_t rest = bytes - k * run;
        // The rest fits: a partial run is shorter than a whole one.
        if (rest && 16 * k + rest <= u.size) std::memcpy(dst + 16 * k, src + run * k, rest);
    }
    else if (s_current && s_current->type == 1 && w == 4 && u.rows == 4 && u.type == 5)
    {
        // Only whole matrices are written; a trailing part of one is dropped.
        const uint32_t n = std::min(bytes, u.size) / 64;
        for (uint32_t m = 0; m < n; ++m)
        {
            float in[16], out[16];
            std::memcpy(in, src + 64 * m, 64);
            for (int32_t r = 0; r < 4; ++r)
                for (int32_t c = 0; c < 4; ++c) out[c * 4 + r] = in[r * 4 + c];
            std::memcpy(dst + 64 * m, out, 64);
        }
    }
    else
        std::memcpy(dst, src, std::min(bytes, u.size));
    b.dirty = true;
}

// Programs, uniform lists and CPU copies stay, so ids and uniform indices remain valid. The
// pointers are nulled even without a device, because Shader_RecreateDeviceObjects goes by them.
void Shader_ReleaseDeviceObjects()
{
    HostGraphicsDevice* d = g_pGraphicsDevice;
    for (ShaderProgram* p : s_programs)
    {
        if (d)
        {
            d->Release(p->device);
            for (ShaderConstantBuffer& b : p->buffers) d->Release(b.buffer);
        }
        p->device = nullptr;
        for (ShaderConstantBuffer& b : p->buffers) b.buffer = nullptr;
        Shader_ReleaseLayouts(p->layouts);
    }
}

// Programs that still have a device object are skipped, as making their buffers again would
// overwrite the live pointers. One that fails to link keeps a null device, and
// Shader_GetCurrentProgram then returns null for it.
void Shader_RecreateDeviceObjects()
{
    for (ShaderProgram* p : s_programs)
        if (!p->device) CreateDeviceObjects(p);
}
