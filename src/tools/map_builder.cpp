// Builds a map file from its text description (see engine/shared/mapbuilder.h)
// and prints the SHA-256 and CRC of the written file.
//
//   map_builder DESCRIPTION OUTPUT

#include <base/system.h>
#include <engine/shared/datafile.h>
#include <engine/shared/mapbuilder.h>

#include <cstdio>
#include <string>

// The description is read whole into a string, parsed into a map and saved, and the hashes come
// from reopening the output rather than from the map in memory. Each step runs only if the one
// before it succeeded: a wrong argument count exits with 2, a later failure with 1.
static bool ReadText(const char *pPath, std::string *pText)
{
	IOFILE File = io_open(pPath, IOFLAG_READ);
	if(!File)
		return false;
	char aBuffer[4096];
	unsigned Got;
	// Append by count, because the last block may be short and aBuffer has no terminator.
	while((Got = io_read(File, aBuffer, sizeof(aBuffer))) > 0)
		pText->append(aBuffer, Got);
	io_close(File);
	return true;
}

int main(int argc, const char **argv)
{
	if(argc != 3)
	{
		fprintf(stderr, "usage: %s DESCRIPTION OUTPUT\n", argv[0]);
		return 2;
	}
	const char *pDescription = argv[1];
	const char *pOutput = argv[2];

	std::string Text;
	if(!ReadText(pDescription, &Text))
	{
		fprintf(stderr, "%s: cannot be read\n", pDescription);
		return 1;
	}
	char aError[256];
	const CMapBuilder Map = CMapBuilder::Parse(Text.c_str(), aError, sizeof(aError));
	if(!Map.IsValid())
	{
		fprintf(stderr, "%s: %s\n", pDescription, aError);
		return 1;
	}
	if(!Map.SaveToPath(pOutput))
	{
		fprintf(stderr, "%s: cannot be written\n", pOutput);
		return 1;
	}

	CDataFileReader Reader;
	// A failure here leaves the output file in place.
	if(!Reader.OpenPath(pOutput))
	{
		fprintf(stderr, "%s: cannot be read back\n", pOutput);
		return 1;
	}
	const SHA256_SUM Sha256 = Reader.Sha256();
	char aSha256[SHA256_MAXSTRSIZE];
	sha256_to_hex(&Sha256, aSha256, sizeof(aSha256));
	printf("%s sha256 is %s\n", pOutput, aSha256);
	// Zero-padded to eight digits, so 0x1a2b prints as 00001a2b.
	printf("%s crc is %08x\n", pOutput, Reader.Crc());
	return 0;
}
