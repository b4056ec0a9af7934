#ifndef ENGINE_SHARED_MAPITEMS_H
#define ENGINE_SHARED_MAPITEMS_H

// The items and tile records of a map file. Items are read in place as arrays
// of little-endian int32; tiles are bytes, except the speed-up angle.
//
//   version item  (type 0, id 0)   0 version (1)
//   info item     (type 1, id 0)   0 version  4 author  8 map version  12 credits  16 license  20 settings
//   group item    (type 4)         0 version  4 offset x  8 offset y  12 parallax x  16 parallax y
//                                 20 start layer  24 number of layers  28 use clipping  32..44 clip x, y, w, h
//                                 48..56 name (version 3)
//   layer item    (type 5)         0 version  4 layer type (2 tiles)  8 layer flags
//   tilemap layer (layer type 2)  12 tilemap version  16 width  20 height  24 tilemap flags  28..40 colour
//                                 44 colour envelope  48 colour envelope offset  52 image  56 data
//                                 60..68 name  72 tele  76 speed-up  80 front  84 switch  88 tune

#include <cstdint>

enum
{
	MAPITEMTYPE_VERSION = 0,
	MAPITEMTYPE_INFO = 1,
	MAPITEMTYPE_GROUP = 4,
	MAPITEMTYPE_LAYER = 5,

	LAYERTYPE_TILES = 2,

	TILESLAYERFLAG_GAME = 1,
	TILESLAYERFLAG_TELE = 2,
	TILESLAYERFLAG_SPEEDUP = 4,
	TILESLAYERFLAG_FRONT = 8,
	TILESLAYERFLAG_SWITCH = 16,
	TILESLAYERFLAG_TUNE = 32,

	// Entity tiles store 191 + the entity number in their index.
	ENTITY_OFFSET = 191,
};

struct CMapItemVersion
{
	int32_t m_Version;
};

struct CMapItemInfo
{
	int32_t m_Version;
	int32_t m_Author;
	int32_t m_MapVersion;
	int32_t m_Credits;
	int32_t m_License;
	int32_t m_Settings;
};

struct CMapItemGroup
{
	int32_t m_Version;
	int32_t m_OffsetX;
	int32_t m_OffsetY;
	int32_t m_ParallaxX;
	int32_t m_ParallaxY;
	int32_t m_StartLayer;
	int32_t m_NumLayers;
	int32_t m_UseClipping;
	int32_t m_ClipX;
	int32_t m_ClipY;
	int32_t m_ClipW;
	int32_t m_ClipH;
	int32_t m_aName[3];
};

struct CMapItemLayer
{
	int32_t m_Version;
	int32_t m_Type;
	int32_t m_Flags;
};

struct CMapItemLayerTilemap
{
	CMapItemLayer m_Layer;
	int32_t m_Version;
	int32_t m_Width;
	int32_t m_Height;
	int32_t m_Flags;
	int32_t m_aColor[4];
	int32_t m_ColorEnv;
	int32_t m_ColorEnvOffset;
	int32_t m_Image;
	int32_t m_Data;
	int32_t m_aName[3];
	int32_t m_Tele;
	int32_t m_Speedup;
	int32_t m_Front;
	int32_t m_Switch;
	int32_t m_Tune;
};

// Game and front tiles. In a stored layer of version 4 or higher m_Skip counts
// the extra repetitions of the tile; loaded layers are expanded (m_Skip 0).
struct CTile
{
	uint8_t m_Index;
	uint8_t m_Flags;
	uint8_t m_Skip;
	uint8_t m_Reserved;
};

struct CTeleTile
{
	uint8_t m_Number;
	uint8_t m_Type;
};

struct CSpeedupTile
{
	uint8_t m_Force;
	uint8_t m_MaxSpeed;
	uint8_t m_Type;
	uint8_t m_Padding;
	int16_t m_Angle;
};

struct CSwitchTile
{
	uint8_t m_Number;
	uint8_t m_Type;
	uint8_t m_Flags;
	uint8_t m_Delay;
};

struct CTuneTile
{
	uint8_t m_Number;
	uint8_t m_Type;
};

static_assert(sizeof(CMapItemInfo) == 24, "info item layout");
static_assert(sizeof(CMapItemGroup) == 60, "group item layout");
static_assert(sizeof(CMapItemLayerTilemap) == 92, "tilemap item layout");
static_assert(sizeof(CTile) == 4 && sizeof(CTeleTile) == 2 && sizeof(CSpeedupTile) == 6, "tile layout");
static_assert(sizeof(CSwitchTile) == 4 && sizeof(CTuneTile) == 2, "tile layout");

#endif
