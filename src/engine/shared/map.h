/*
 * Gives access to one map held in m_DataFile, with queries forwarded straight to that reader.
 * Loading fills a separate reader, which is checked and expanded before it takes the place of the
 * current one, so a failed load leaves the current map usable.
 */
#ifndef ENGINE_SHARED_MAP_H
#define ENGINE_SHARED_MAP_H

#include "datafile.h"

#include <engine/map.h>

// The server's loaded map: a data-file reader whose tile layers are expanded
// at load.
class CMap : public IEngineMap
{
	CDataFileReader m_DataFile;

	// Moves NewFile in once it is prepared; pointers taken from the old map must not be used
	// afterwards.
	bool Replace(CDataFileReader &NewFile);

public:
	void *GetData(int Index) override { return m_DataFile.GetData(Index); }
	int GetDataSize(int Index) const override { return m_DataFile.GetDataSize(Index); }
	void *GetDataWords(int Index) override { return m_DataFile.GetDataWords(Index); }
	void UnloadData(int Index) override { m_DataFile.UnloadData(Index); }
	void *GetItem(int Index, int *pType, int *pId) override { return m_DataFile.GetItem(Index, pType, pId); }
	int GetItemSize(int Index) const override { return m_DataFile.GetItemSize(Index); }
	void GetType(int Type, int *pStart, int *pNum) const override { m_DataFile.GetType(Type, pStart, pNum); }
	void *FindItem(int Type, int Id) override { return m_DataFile.FindItem(Type, Id); }
	int NumItems() const override { return m_DataFile.NumItems(); }

	// A null pStorage falls back to the kernel's "storage" interface; with neither, loading fails.
	bool Load(const char *pMapName, IStorage *pStorage) override;
	// A map file at a path outside any storage (for tools).
	bool LoadPath(const char *pPath);
	bool IsLoaded() const override { return m_DataFile.IsOpen(); }
	void Unload() override { m_DataFile.Close(); }
	SHA256_SUM Sha256() const override { return m_DataFile.Sha256(); }
	unsigned Crc() const override { return m_DataFile.Crc(); }
};

#endif
