#ifndef ENGINE_SHARED_DATAFILE_H
#define ENGINE_SHARED_DATAFILE_H

// Reader and writer of data files: a header, typed items and zlib-compressed
// data blocks. The layout is drawn in datafile.cpp.

#include <base/system.h>

#include <vector>

class IStorage;

// Reads a data file. The tables are loaded and checked at open; data blocks are
// loaded on first use. The file stays open until Close, so blocks can be loaded
// even after the file was removed from disk.
class CDataFileReader
{
	struct CDataFileState *m_pState = nullptr;

	bool OpenFile(IOFILE File, const char *pFilename);
	int FileDataSize(int Index) const;
	void LoadData(int Index);

public:
	CDataFileReader() = default;
	~CDataFileReader();
	CDataFileReader(const CDataFileReader &) = delete;
	CDataFileReader &operator=(const CDataFileReader &) = delete;
	// Moving hands the open file over and leaves the source closed.
	CDataFileReader(CDataFileReader &&Other) noexcept;
	CDataFileReader &operator=(CDataFileReader &&Other) noexcept;

	// A failed open leaves a file that was open before open and unchanged.
	bool Open(IStorage *pStorage, const char *pFilename, int StorageType);
	// Opens a file by its path, outside the storage (for tools).
	bool OpenPath(const char *pPath);
	bool Close();
	bool IsOpen() const { return m_pState != nullptr; }

	int NumData() const;
	int NumItems() const;

	// The size of the block as GetData returns it.
	int GetDataSize(int Index) const;
	// The size of the block as it is stored in the file.
	int GetStoredDataSize(int Index) const;
	// A block that cannot be read or inflated comes back zero-filled.
	void *GetData(int Index);
	void *GetDataWords(int Index);
	// Takes ownership of pData (from mem_alloc) in every case; an index outside
	// the blocks frees it.
	void ReplaceData(int Index, void *pData, int Size);
	void UnloadData(int Index);

	int GetItemSize(int Index) const;
	void *GetItem(int Index, int *pType, int *pId);
	void GetType(int Type, int *pStart, int *pNum) const;
	int FindItemIndex(int Type, int Id) const;
	void *FindItem(int Type, int Id);

	SHA256_SUM Sha256() const;
	unsigned Crc() const;
};

// Builds a data file in memory and writes it at Finish. Items and blocks may be
// added before the file is opened.
class CDataFileWriter
{
	struct CItem
	{
		int m_Type;
		int m_Id;
		std::vector<unsigned char> m_vData;
	};

	struct CData
	{
		int m_UncompressedSize;
		std::vector<unsigned char> m_vCompressed;
	};

	IOFILE m_File = nullptr;
	std::vector<CItem> m_vItems;
	std::vector<CData> m_vDatas;

	bool WriteFile();

public:
	CDataFileWriter() = default;
	~CDataFileWriter();
	CDataFileWriter(const CDataFileWriter &) = delete;
	CDataFileWriter &operator=(const CDataFileWriter &) = delete;

	void Init();
	// Opens the file for writing in the save path.
	bool OpenFile(IStorage *pStorage, const char *pFilename);
	// Opens a file by its path, outside the storage (for tools).
	bool OpenPath(const char *pPath);
	// Returns the index in adding order; the written file groups items by type.
	int AddItem(int Type, int Id, int Size, const void *pData);
	int AddData(int Size, const void *pData);
	// For data read as 32-bit words; Size must be a multiple of 4.
	int AddDataSwapped(int Size, const void *pData);
	// 0 when the file was written, 1 when no file is open or writing failed.
	int Finish();
};

#endif
