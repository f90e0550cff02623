#pragma once
#include "Host/Graphics.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Game shaders: the SHDR chunk's records, each a program made from the GLSL
// text our tools put in the record, with the uniforms, samplers and inputs
// its reflection data describe. One shader is pending and one current; the
// pending one is committed before drawing, with the built-in uniforms filled
// in. Uniform writes touch a CPU copy of the program's constant buffers,
// uploaded once per draw when dirty.

class Buffer_Standard;

struct ShaderInput
{
    uint32_t usage;
    uint32_t index; // semantic index
};

// Input layouts made for one program, per vertex format; the last one
// returned is tried first. A failed format keeps its null entry.
struct InputLayoutCache
{
    std::vector<std::pair<uint32_t, HostInputLayout*>> entries;
    int32_t last = -1;
};

struct ShaderConstantBuffer
{
    int32_t slot = -1;
    uint32_t size = 0;
    uint8_t stage = 0; // 0 vertex, 1 pixel
    std::vector<uint8_t> data;
    HostBuffer* buffer = nullptr;
    bool dirty = true;
};

struct ShaderUniform
{
    std::string name;
    int32_t bufferIndex = 0;
    uint32_t offset = 0, size = 0, type = 0, columns = 0, rows = 0, elements = 0;
};

struct ShaderSampler
{
    std::string name;
    int32_t slot = 0;
    uint8_t stage = 0;
};

struct ShaderProgram
{
    HostProgram* device = nullptr;
    bool builtin = false;
    std::string vertexText, pixelText;
    std::vector<std::string> attributes;
    std::vector<std::string> vertexBlockNames, pixelBlockNames, samplerNames;
    std::vector<ShaderConstantBuffer> buffers; // vertex buffers first
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderUniform> uniforms;
    std::vector<ShaderInput> inputs;
    InputLayoutCache layouts;
};

struct ShaderRecord
{
    int32_t id = 0;
    std::string name;
    uint32_t type = 0;
    uint32_t vertexData = 0; // file offsets of the reflection containers, 0 none
    uint32_t pixelData = 0;
    const char* glslVertex = nullptr; // GLSL texts of the record's other-target slots
    const char* glslPixel = nullptr;
    std::string error;
    bool hasError = false;
    uint8_t errorStage = 0;
    std::vector<std::string> attributes;
    int32_t program = -1;
    int32_t baseTexture = -1, matrices = -1, lightsDirection = -1, lightsPosRange = -1, lightsColour = -1,
            ambient = -1, lightingEnabled = -1;
};

// Makes (or finds) the layout of a vertex format for inputs in attribute order.
HostInputLayout* Shader_CreateInputLayout(InputLayoutCache& cache, const ShaderInput* inputs, uint32_t count,
                                          uint32_t format);
void Shader_ReleaseLayouts(InputLayoutCache& cache);

// The chunk, records and programs.
bool Shader_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
class DataReader;
// Reads the chunk whose payload is the reader's window (offsets are the file's).
bool Shader_LoadRecords(DataReader& reader);
void Shader_FreeAll();
// Adds a record for a program the engine itself carries (GLSL texts, blocks,
// uniforms, samplers and inputs filled in by the caller), found by name like
// the data file's. The record's id, or -1 when the program cannot be made on
// this device (the program is then freed).
int32_t Shader_AddEngineProgram(const char* name, ShaderProgram* program);
ShaderRecord* Shader_Get(int32_t id);
bool Shader_Exists(int32_t id);
const char* Shader_GetName(int32_t id);
int32_t Shader_FindByName(const char* name);
int32_t Shader_Count();
int32_t Shader_GetUniform(const ShaderRecord* record, const char* name);
int32_t Shader_GetSampler(const ShaderRecord* record, const char* name);
void Shader_SetPending(ShaderRecord* record);
ShaderRecord* Shader_GetPending();
ShaderRecord* Shader_GetCurrent();
bool Shader_CommitNeeded();
void Shader_Commit();
void Shader_ReportError(const ShaderRecord* record);
ShaderProgram* Shader_GetProgram(int32_t index);
// The current shader's program when it has one (the batch draws with it).
ShaderProgram* Shader_GetCurrentProgram();
int32_t Shader_GetBaseTextureStage();
void Shader_BindConstantBuffers(ShaderProgram* program);
HostInputLayout* Shader_GetInputLayout(ShaderProgram* program, uint32_t format);
bool Shader_SetUniformF(int32_t index, int32_t n, const double values[4]);
bool Shader_SetUniformI(int32_t index, int32_t n, const double values[4]);
bool Shader_SetUniformFArray(int32_t index, int32_t n, const float* data);
bool Shader_SetUniformIArray(int32_t index, int32_t n, const int32_t* data);
bool Shader_SetUniformMatrices(int32_t index, int32_t n, const float* data);
void Shader_SetUniformData(ShaderProgram* program, int32_t uniform, const void* data, uint32_t bytes);
// Gives the current shader's "ov_Matrices" the five current matrices.
void Shader_UpdateMatrices();
void Shader_ReleaseDeviceObjects();
void Shader_RecreateDeviceObjects();
