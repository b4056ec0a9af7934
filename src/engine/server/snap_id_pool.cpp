/*
 * Hands out snapshot item ids from a fixed array that carries two linked lists through the same
 * m_Next field: free ids, taken and returned at the front, and timed ids, queued in the order they
 * were freed. NewId first moves expired ids over to the free list, then takes one. FreeId appends
 * to the queue.
 */
#include "snap_id_pool.h"

void CSnapIdPool::Reset()
{
	for(int i = 0; i < MAX_IDS; i++)
	{
		m_aIDs[i].m_Next = (int16_t)(i + 1);
		m_aIDs[i].m_State = STATE_FREE;
		m_aIDs[i].m_Timeout = 0;
	}
	m_aIDs[MAX_IDS - 1].m_Next = -1;
	m_FirstFree = 0;
	m_FirstTimed = -1;
	m_LastTimed = -1;
	m_Exhausted = false;
}

void CSnapIdPool::RemoveFirstTimeout()
{
	const int NextTimed = m_aIDs[m_FirstTimed].m_Next;
	m_aIDs[m_FirstTimed].m_Next = (int16_t)m_FirstFree;
	m_aIDs[m_FirstTimed].m_State = STATE_FREE;
	m_FirstFree = m_FirstTimed;
	m_FirstTimed = NextTimed;
	if(m_FirstTimed == -1)
		m_LastTimed = -1;
}

int CSnapIdPool::NewId()
{
	const int64_t Now = m_pfnNow();
	// Each id waits equally long, so the queue is also in timeout order and the first id not yet
	// due ends the search.
	while(m_FirstTimed != -1 && m_aIDs[m_FirstTimed].m_Timeout < Now)
		RemoveFirstTimeout();

	const int Id = m_FirstFree;
	if(Id == -1)
	{
		if(!m_Exhausted)
			log_message("server", "no free snapshot id, %d in use or waiting", (int)MAX_IDS);
		m_Exhausted = true;
		return -1;
	}
	m_Exhausted = false;
	m_FirstFree = m_aIDs[Id].m_Next;
	m_aIDs[Id].m_State = STATE_ALLOCATED;
	return Id;
}

void CSnapIdPool::FreeId(int Id)
{
	if(Id < 0)
		return;
	dbg_assert(Id < MAX_IDS && m_aIDs[Id].m_State == STATE_ALLOCATED, "id is not alloced");
	m_aIDs[Id].m_State = STATE_TIMED;
	m_aIDs[Id].m_Timeout = m_pfnNow() + time_ticks_per_second() * TIMEOUT_SECONDS;
	// The id still holds the free-list link from when it was handed out, and it now has to end the
	// queue.
	m_aIDs[Id].m_Next = -1;
	if(m_LastTimed == -1)
		m_FirstTimed = Id;
	else
		m_aIDs[m_LastTimed].m_Next = (int16_t)Id;
	m_LastTimed = Id;
}

void CSnapIdPool::TimeoutIds()
{
	while(m_FirstTimed != -1)
		RemoveFirstTimeout();
}
