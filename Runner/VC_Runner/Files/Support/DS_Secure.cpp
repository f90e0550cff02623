#include "Files/Support/DS_Secure.h"

// Stand-in: the secure formats need the buffer table and the SHA-1 and Base64
// digests of the buffer area; until they land, saves write nothing and loads
// refuse.
void DS_SecureSave(int32_t, const char*) {}

double DS_SecureSaveBuffer(int32_t, const RValue*)
{
    return -1;
}

int32_t DS_SecureLoad(const char*)
{
    return DS_SECURE_REFUSED;
}

int32_t DS_SecureLoadBuffer(const RValue*)
{
    return DS_SECURE_REFUSED;
}
