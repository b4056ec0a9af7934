#include "gamecontext.h"

void CGameContext::HandleIngameMessage(int, void *, int)
{
}
