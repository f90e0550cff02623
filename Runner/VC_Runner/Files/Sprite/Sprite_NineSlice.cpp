#include "Files/Sprite/Sprite_NineSlice.h"

CNineSliceData::~CNineSliceData()
{
    delete[] m_pCachePositions;
    delete[] m_pCacheTexCoords;
}
