/*
 * Builds map files from cells set in code or from a text description. Each layer is a flat array
 * of raw cell bytes, row after row, created on first use; AddTo turns these arrays and the
 * settings into data-file items, which the save methods write out. For text, the parser first
 * collects keys, rows and settings of all layers, and only then does Build size the map from the
 * game layer and set the cells.
 */
#include "mapbuilder.h"

#include "datafile.h"
#include "mapitems.h"

#include <base/system.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// These four tables share the MAPLAYER_ index, as does apSpecialData in AddTo, so a new layer
// needs an entry in each.
static const char *const s_apLayerNames[NUM_MAPLAYERS] = {"game", "front", "tele", "speedup", "switch", "tune"};
static const int s_aCellSizes[NUM_MAPLAYERS] = {sizeof(CTile), sizeof(CTile), sizeof(CTeleTile), sizeof(CSpeedupTile), sizeof(CSwitchTile), sizeof(CTuneTile)};
static const int s_aNumFields[NUM_MAPLAYERS] = {2, 2, 2, 4, 4, 2};
static const int s_aLayerFlags[NUM_MAPLAYERS] = {TILESLAYERFLAG_GAME, TILESLAYERFLAG_FRONT, TILESLAYERFLAG_TELE,
	TILESLAYERFLAG_SPEEDUP, TILESLAYERFLAG_SWITCH, TILESLAYERFLAG_TUNE};

int CMapBuilder::CellSize(int Layer)
{
	return s_aCellSizes[Layer];
}

int CMapBuilder::LayerByName(const char *pName)
{
	for(int Layer = 0; Layer < NUM_MAPLAYERS; Layer++)
		if(str_compare(pName, s_apLayerNames[Layer]) == 0)
			return Layer;
	return -1;
}

CMapBuilder::CMapBuilder(int Width, int Height)
{
	// A refused size adds no game layer, and AddLayer then does nothing.
	if(Width <= 0 || Height <= 0)
		return;
	m_Width = Width;
	m_Height = Height;
	AddLayer(MAPLAYER_GAME);
}

void CMapBuilder::AddLayer(int Layer)
{
	// New cells start as zero bytes; a layer that already has cells keeps them.
	if(IsValid() && m_avCells[Layer].empty())
		m_avCells[Layer].resize((size_t)m_Width * m_Height * CellSize(Layer));
}

void CMapBuilder::SetCell(int Layer, int x, int y, std::initializer_list<int> Fields)
{
	SetCell(Layer, x, y, Fields.begin(), (int)Fields.size());
}

void CMapBuilder::SetCell(int Layer, int x, int y, const int *pFields, int NumFields)
{
	// Comes before AddLayer, so a cell outside the map does not create its layer.
	if(x < 0 || y < 0 || x >= m_Width || y >= m_Height)
		return;
	AddLayer(Layer);
	int aFields[4] = {0, 0, 0, 0};
	// Surplus fields are dropped and missing ones stay 0, which lets Build pass four values for
	// any layer.
	std::copy(pFields, pFields + std::min(NumFields, s_aNumFields[Layer]), aFields);
	// In a map 10 wide, x 3 and y 2 give cell 23, scaled by the cell size to a byte offset.
	unsigned char *pCell = &m_avCells[Layer][((size_t)y * m_Width + x) * CellSize(Layer)];
	if(Layer == MAPLAYER_SPEEDUP)
	{
		// Force, maximum speed and type, a padding byte, then the angle as int16.
		const uint16_t Angle = (uint16_t)aFields[3];
		// The angle is written low byte first whatever the host order: -90 becomes 0xffa6, stored
		// as a6 ff.
		const unsigned char aSpeedup[6] = {(unsigned char)aFields[0], (unsigned char)aFields[1], (unsigned char)aFields[2], 0,
			(unsigned char)(Angle & 0xff), (unsigned char)(Angle >> 8)};
		mem_copy(pCell, aSpeedup, sizeof(aSpeedup));
		return;
	}
	// Clears the bytes that no field covers, such as the skip count of a game tile, which
	// RunLengthCode expects to be unused.
	mem_zero(pCell, CellSize(Layer));
	for(int i = 0; i < s_aNumFields[Layer]; i++)
		pCell[i] = (unsigned char)aFields[i];
}

void CMapBuilder::AddSetting(const char *pLine)
{
	m_vSettings.emplace_back(pLine);
}

// Equal neighbouring tiles become one tile whose skip counts the repetitions.
static std::vector<unsigned char> RunLengthCode(const std::vector<unsigned char> &vTiles)
{
	std::vector<unsigned char> vCoded;
	for(size_t i = 0; i < vTiles.size(); i += sizeof(CTile))
	{
		unsigned char *pLast = vCoded.empty() ? nullptr : &vCoded[vCoded.size() - sizeof(CTile)];
		// Only the first two bytes are compared. A skip of 255 stands for 256 tiles, so 300 equal
		// tiles become two records with skips 255 and 43. Runs may cross row ends, since the tiles
		// are one flat sequence.
		if(pLast && pLast[0] == vTiles[i] && pLast[1] == vTiles[i + 1] && pLast[2] < 255)
			pLast[2]++;
		else
			vCoded.insert(vCoded.end(), {vTiles[i], vTiles[i + 1], 0, 0});
	}
	return vCoded;
}

void CMapBuilder::AddTo(CDataFileWriter *pWriter) const
{
	const CMapItemVersion Version = {1};
	pWriter->AddItem(MAPITEMTYPE_VERSION, 0, sizeof(Version), &Version);

	CMapItemInfo Info = {1, -1, -1, -1, -1, -1};
	if(!m_vSettings.empty())
	{
		std::string Settings;
		// The extra byte is the terminating NUL that separates the settings: "a" and "bc" give 5
		// bytes.
		for(const std::string &Line : m_vSettings)
			Settings.append(Line.c_str(), Line.size() + 1);
		Info.m_Settings = pWriter->AddData((int)Settings.size(), Settings.data());
	}
	pWriter->AddItem(MAPITEMTYPE_INFO, 0, sizeof(Info), &Info);

	int NumLayers = 0;
	// As many zero tiles as the map has cells, since the loader checks the plain tile block of
	// special layers too.
	const std::vector<unsigned char> vEmptyTiles((size_t)m_Width * m_Height * sizeof(CTile));
	for(int Layer = 0; Layer < NUM_MAPLAYERS; Layer++)
	{
		if(m_avCells[Layer].empty())
			continue;
		// Version 4 tells the loader in CMap that m_Data is run-length coded; it expands only
		// layers above version 3.
		CMapItemLayerTilemap Tilemap = {{0, LAYERTYPE_TILES, 0}, 4, m_Width, m_Height, s_aLayerFlags[Layer],
			{255, 255, 255, 255}, -1, 0, -1, -1, {0, 0, 0}, -1, -1, -1, -1, -1};
		// Special layers carry empty game tiles besides their own records.
		const bool Game = Layer == MAPLAYER_GAME;
		const std::vector<unsigned char> vMain = RunLengthCode(Game ? m_avCells[Layer] : vEmptyTiles);
		Tilemap.m_Data = pWriter->AddData((int)vMain.size(), vMain.data());
		// Maps each special layer to the field that receives its data index; the others stay -1.
		// The special records themselves are stored plain, not run-length coded.
		int32_t *apSpecialData[NUM_MAPLAYERS] = {nullptr, &Tilemap.m_Front, &Tilemap.m_Tele, &Tilemap.m_Speedup, &Tilemap.m_Switch, &Tilemap.m_Tune};
		if(!Game)
			*apSpecialData[Layer] = pWriter->AddData((int)m_avCells[Layer].size(), m_avCells[Layer].data());
		pWriter->AddItem(MAPITEMTYPE_LAYER, NumLayers++, sizeof(Tilemap), &Tilemap);
	}

	// Written after the loop because it needs the final layer count; the group covers all layers
	// from the first.
	const CMapItemGroup Group = {3, 0, 0, 100, 100, 0, NumLayers, 0, 0, 0, 0, 0, {0, 0, 0}};
	pWriter->AddItem(MAPITEMTYPE_GROUP, 0, sizeof(Group), &Group);
}

bool CMapBuilder::Save(IStorage *pStorage, const char *pFilename) const
{
	CDataFileWriter Writer;
	AddTo(&Writer);
	// The items are gathered before the file is opened, and Finish runs only if opening worked.
	return Writer.OpenFile(pStorage, pFilename) && Writer.Finish() == 0;
}

bool CMapBuilder::SaveToPath(const char *pPath) const
{
	CDataFileWriter Writer;
	AddTo(&Writer);
	return Writer.OpenPath(pPath) && Writer.Finish() == 0;
}

// Parsing of the text description.

struct CLayerText
{
	int m_Layer;
	// Field values by key character, as an unsigned byte; an entry counts only if m_aKeyDefined is
	// set.
	int m_aaKeys[256][4];
	bool m_aKeyDefined[256];
	std::vector<std::string> m_vRows;
	int m_FirstRowLine;
};

class CDescriptionParser
{
	std::vector<CLayerText> m_vLayers;
	std::vector<std::string> m_vSettings;
	char *m_pError;
	int m_ErrorSize;
	// The line that Fail reports: Parse advances it while reading, and Build sets it back to the
	// row being placed.
	int m_Line = 0;

	bool Fail(const char *pReason)
	{
		str_format(m_pError, m_ErrorSize, "line %d: %s", m_Line, pReason);
		return false;
	}

	bool ParseKey(const std::string &Line);
	bool ParseLine(const std::string &Line, bool *pInGrid);

public:
	CDescriptionParser(char *pError, int ErrorSize) :
		m_pError(pError), m_ErrorSize(ErrorSize) {}
	bool Parse(const char *pText);
	bool Build(CMapBuilder *pMap);
};

static bool ParseNumber(const std::string &Word, int Min, int Max, int *pValue)
{
	// strtol sets errno only on overflow, so an old value must be cleared first.
	errno = 0;
	char *pEnd;
	const long Value = std::strtol(Word.c_str(), &pEnd, 10);
	// An empty word needs its own test, because its end pointer already stands on the NUL. "12x"
	// fails as it stops at the x.
	if(Word.empty() || *pEnd != '\0' || errno != 0 || Value < Min || Value > Max)
		return false;
	*pValue = (int)Value;
	return true;
}

static std::vector<std::string> SplitWords(const std::string &Text)
{
	std::vector<std::string> vWords;
	size_t Pos = 0;
	while(true)
	{
		Pos = Text.find_first_not_of(" \t", Pos);
		// A '#' starts a comment only at the start of a word: "a#b" is one word, while "a #b"
		// yields just "a".
		if(Pos == std::string::npos || Text[Pos] == '#')
			return vWords;
		const size_t End = std::min(Text.find_first_of(" \t", Pos), Text.size());
		vWords.push_back(Text.substr(Pos, End - Pos));
		Pos = End;
	}
}

bool CDescriptionParser::ParseKey(const std::string &Line)
{
	// "key C fields": the character sits right after one space, so '#' can be a key.
	const size_t KeyPos = Line.find("key") + 4;
	if(Line.size() <= KeyPos || Line[KeyPos - 1] != ' ' || Line[KeyPos] == ' ' || Line[KeyPos] == '\t')
		return Fail("a key needs one character");
	CLayerText &Layer = m_vLayers.back();
	// Unsigned, so that characters above 127 do not give a negative index.
	const unsigned char Key = Line[KeyPos];
	const std::vector<std::string> vWords = SplitWords(Line.substr(KeyPos + 1));
	int *pFields = Layer.m_aaKeys[Key];
	// Defining a key again replaces all its fields, and fields left out are 0.
	std::fill(pFields, pFields + 4, 0);
	const bool Entity = !vWords.empty() && vWords[0] == "entity";
	if(Entity)
	{
		if(Layer.m_Layer != MAPLAYER_GAME && Layer.m_Layer != MAPLAYER_FRONT)
			return Fail("entities are game or front tiles");
		// The upper limit keeps the number within a byte once the offset is added.
		if(vWords.size() != 2 || !ParseNumber(vWords[1], 0, 255 - ENTITY_OFFSET, &pFields[0]))
			return Fail("an entity needs its number");
		pFields[0] += ENTITY_OFFSET;
	}
	else
	{
		if(vWords.empty() || (int)vWords.size() > s_aNumFields[Layer.m_Layer])
			return Fail("wrong number of fields");
		for(size_t i = 0; i < vWords.size(); i++)
		{
			const bool Angle = Layer.m_Layer == MAPLAYER_SPEEDUP && i == 3;
			if(!ParseNumber(vWords[i], Angle ? -32768 : 0, Angle ? 32767 : 255, &pFields[i]))
				return Fail("a field is not a number in its range");
		}
	}
	Layer.m_aKeyDefined[Key] = true;
	return true;
}

bool CDescriptionParser::ParseLine(const std::string &Line, bool *pInGrid)
{
	if(*pInGrid)
	{
		// Rows are taken raw: blank lines, '#' and trailing spaces all count, and only a line that
		// is exactly "end" closes the grid.
		if(Line == "end")
			*pInGrid = false;
		else
			m_vLayers.back().m_vRows.push_back(Line);
		return true;
	}
	const std::vector<std::string> vWords = SplitWords(Line);
	if(vWords.empty())
		return true;
	if(vWords[0] == "setting")
	{
		// Takes the rest of the line unsplit, so a setting may contain '#' and runs of spaces.
		const size_t Start = Line.find_first_not_of(" \t", Line.find("setting") + 7);
		if(Start == std::string::npos)
			return Fail("an empty setting");
		m_vSettings.push_back(Line.substr(Start));
		return true;
	}
	if(vWords[0] == "layer")
	{
		const int Layer = vWords.size() == 2 ? CMapBuilder::LayerByName(vWords[1].c_str()) : -1;
		if(Layer < 0)
			return Fail("unknown layer");
		for(const CLayerText &Other : m_vLayers)
			if(Other.m_Layer == Layer)
				return Fail("a layer given twice");
		// Build takes the map size from the first layer.
		if(m_vLayers.empty() && Layer != MAPLAYER_GAME)
			return Fail("the game layer must come first");
		m_vLayers.emplace_back();
		CLayerText &Text = m_vLayers.back();
		Text.m_Layer = Layer;
		std::fill(&Text.m_aKeyDefined[0], &Text.m_aKeyDefined[256], false);
		return true;
	}
	if(m_vLayers.empty())
		return Fail("a key or grid outside a layer");
	if(vWords[0] == "key")
		return ParseKey(Line);
	if(vWords[0] == "grid" && vWords.size() == 1)
	{
		if(!m_vLayers.back().m_vRows.empty())
			return Fail("a layer given two grids");
		m_vLayers.back().m_FirstRowLine = m_Line + 1;
		*pInGrid = true;
		return true;
	}
	return Fail("unknown line");
}

bool CDescriptionParser::Parse(const char *pText)
{
	bool InGrid = false;
	const std::string Text(pText);
	size_t Pos = 0;
	while(Pos < Text.size())
	{
		size_t End = Text.find('\n', Pos);
		if(End == std::string::npos)
			End = Text.size();
		std::string Line = Text.substr(Pos, End - Pos);
		if(!Line.empty() && Line.back() == '\r')
			Line.pop_back();
		Pos = End + 1;
		// Counted before parsing, so that the first line is reported as 1.
		m_Line++;
		if(!ParseLine(Line, &InGrid))
			return false;
	}
	if(InGrid)
		return Fail("a grid without its end");
	if(m_vLayers.empty() || m_vLayers[0].m_vRows.empty())
		return Fail("no game layer grid");
	return true;
}

bool CDescriptionParser::Build(CMapBuilder *pMap)
{
	const std::vector<std::string> &vGameRows = m_vLayers[0].m_vRows;
	size_t Width = 0;
	// The widest row sets the width; shorter rows leave their remaining cells zero.
	for(const std::string &Row : vGameRows)
		Width = std::max(Width, Row.size());
	m_Line = m_vLayers[0].m_FirstRowLine;
	if(Width == 0 || Width > 0xffff || vGameRows.size() > 0xffff)
		return Fail("the game layer has no size or is too large");
	CMapBuilder Map((int)Width, (int)vGameRows.size());
	for(const std::string &Setting : m_vSettings)
		Map.AddSetting(Setting.c_str());
	for(const CLayerText &Layer : m_vLayers)
	{
		// Also creates a layer whose grid is missing or blank, so every declared layer is written.
		Map.AddLayer(Layer.m_Layer);
		m_Line = Layer.m_FirstRowLine;
		if(Layer.m_vRows.size() > (size_t)Map.Height())
			return Fail("more rows than the game layer");
		for(size_t y = 0; y < Layer.m_vRows.size(); y++, m_Line++)
		{
			const std::string &Row = Layer.m_vRows[y];
			if(Row.size() > (size_t)Map.Width())
				return Fail("a row wider than the game layer");
			for(size_t x = 0; x < Row.size(); x++)
			{
				const unsigned char Key = Row[x];
				// A space leaves the cell zero, which is why ParseKey refuses it as a key.
				if(Key == ' ')
					continue;
				// Looked up only now, so a key may follow the grid within its layer.
				if(!Layer.m_aKeyDefined[Key])
					return Fail("a cell without a key");
				Map.SetCell(Layer.m_Layer, (int)x, (int)y, Layer.m_aaKeys[Key], 4);
			}
		}
	}
	*pMap = Map;
	return true;
}

CMapBuilder CMapBuilder::Parse(const char *pText, char *pError, int ErrorSize)
{
	// This empty map is what the caller gets on failure, since Build assigns its result only at
	// the end. The error text is written on failure alone.
	CMapBuilder Map(0, 0);
	CDescriptionParser Parser(pError, ErrorSize);
	if(Parser.Parse(pText))
		Parser.Build(&Map);
	return Map;
}
