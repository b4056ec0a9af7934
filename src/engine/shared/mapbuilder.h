#ifndef ENGINE_SHARED_MAPBUILDER_H
#define ENGINE_SHARED_MAPBUILDER_H

// Builds small map files for tests and for the shipped default map, from code
// or from a text description:
//
//   # a comment (outside grids)
//   setting sv_hit 1          a settings line stored in the map
//   layer game                game, front, tele, speedup, switch or tune
//   key # 1                   a cell: the fields of the layer's record in order
//   key @ entity 1            an entity tile: index 191 + number
//   grid                      rows of cells, one character each, space empty
//   #@  #
//   end
//
// Record fields: game and front index, flags; tele number, type; speedup force,
// max speed, type, angle; switch number, type, flags, delay; tune number, type.
// The game layer comes first and gives the size of every layer.

#include <initializer_list>
#include <string>
#include <vector>

class CDataFileWriter;
class IStorage;

enum
{
	MAPLAYER_GAME,
	MAPLAYER_FRONT,
	MAPLAYER_TELE,
	MAPLAYER_SPEEDUP,
	MAPLAYER_SWITCH,
	MAPLAYER_TUNE,
	NUM_MAPLAYERS,
};

class CMapBuilder
{
	int m_Width = 0;
	int m_Height = 0;
	// Cell records row by row; empty for a layer the map does not have.
	std::vector<unsigned char> m_avCells[NUM_MAPLAYERS];
	std::vector<std::string> m_vSettings;

public:
	static int CellSize(int Layer);
	static int LayerByName(const char *pName);

	// A map of empty game tiles.
	CMapBuilder(int Width, int Height);
	int Width() const { return m_Width; }
	int Height() const { return m_Height; }

	// Sets the fields of one cell; missing fields are 0. A cell outside the map
	// is ignored. Setting a cell of a special layer adds that layer.
	void SetCell(int Layer, int x, int y, std::initializer_list<int> Fields);
	void SetCell(int Layer, int x, int y, const int *pFields, int NumFields);
	void SetTile(int x, int y, int Index, int Flags = 0) { SetCell(MAPLAYER_GAME, x, y, {Index, Flags}); }
	void AddLayer(int Layer);
	void AddSetting(const char *pLine);

	// Builds a map from a text description. On failure the result has no size
	// and pError tells the line and the reason.
	static CMapBuilder Parse(const char *pText, char *pError, int ErrorSize);
	bool IsValid() const { return m_Width > 0 && m_Height > 0; }

	// Adds the items and blocks of the map to a writer.
	void AddTo(CDataFileWriter *pWriter) const;
	// Writes the map file in the storage's save path.
	bool Save(IStorage *pStorage, const char *pFilename) const;
	// Writes the map file at a path outside the storage (for tools).
	bool SaveToPath(const char *pPath) const;
};

#endif
