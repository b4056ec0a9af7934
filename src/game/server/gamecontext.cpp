#include "gamecontext.h"

IGameServer *CreateGameServer()
{
	return new CGameContext();
}
