/*
 * Starts the server through ServerMain, supplying secure_random_init, which must return 0 before
 * start-up continues.
 */
#include "entry.h"

#include <base/system.h>

int main(int argc, char **argv)
{
	return ServerMain(argc, (const char **)argv, secure_random_init);
}
