#ifndef ENGINE_MAP_H
#define ENGINE_MAP_H

#include <base/hash.h>
#include <engine/kernel.h>

class IStorage;

// Items and data blocks of the loaded map. Tile layers are already expanded:
// every tile layer's data holds width x height plain tiles.
class IMap : public IInterface
{
public:
	virtual void *GetData(int Index) = 0;
	virtual int GetDataSize(int Index) const = 0;
	virtual void *GetDataWords(int Index) = 0;
	virtual void UnloadData(int Index) = 0;
	virtual void *GetItem(int Index, int *pType, int *pId) = 0;
	virtual int GetItemSize(int Index) const = 0;
	virtual void GetType(int Type, int *pStart, int *pNum) const = 0;
	virtual void *FindItem(int Type, int Id) = 0;
	virtual int NumItems() const = 0;
};

// Loading and identity of the map, for the server.
class IEngineMap : public IMap
{
public:
	// Without a storage the kernel's "storage" is used. A failed load leaves the
	// map that was loaded before loaded and unchanged.
	virtual bool Load(const char *pMapName, IStorage *pStorage) = 0;
	virtual bool IsLoaded() const = 0;
	virtual void Unload() = 0;
	virtual SHA256_SUM Sha256() const = 0;
	virtual unsigned Crc() const = 0;
};

IEngineMap *CreateEngineMap();

#endif
