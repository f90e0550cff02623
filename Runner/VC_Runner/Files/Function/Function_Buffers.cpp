// "Buffers..": the buffers, the string and file digests, then the vertex
// buffers.
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Buffer/Digest.h"
#include "Files/Function/Families.h"
#include "Files/Graphics_API/Graphics_Init.h"

void Buffer_RegisterFunctions()
{
    Buffer_RegisterBuiltins();
    Digest_RegisterBuiltins();
    VertexBuffer_RegisterFunctions();
}
