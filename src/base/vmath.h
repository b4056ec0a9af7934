#ifndef BASE_VMATH_H
#define BASE_VMATH_H

#include <cmath>

// A position or velocity in world units. Single precision throughout: clients
// predict the same paths, so the arithmetic must match theirs.
struct vec2
{
	float x = 0.0f;
	float y = 0.0f;

	constexpr vec2() = default;
	constexpr vec2(float X, float Y) :
		x(X), y(Y) {}

	constexpr vec2 operator+(const vec2 &Other) const { return vec2(x + Other.x, y + Other.y); }
	constexpr vec2 operator-(const vec2 &Other) const { return vec2(x - Other.x, y - Other.y); }
	constexpr vec2 operator*(float Factor) const { return vec2(x * Factor, y * Factor); }
	constexpr bool operator==(const vec2 &Other) const { return x == Other.x && y == Other.y; }
	constexpr bool operator!=(const vec2 &Other) const { return !(*this == Other); }
};

inline float length(const vec2 &v)
{
	return sqrtf(v.x * v.x + v.y * v.y);
}

inline float distance(const vec2 &a, const vec2 &b)
{
	return length(a - b);
}

inline float dot(const vec2 &a, const vec2 &b)
{
	return a.x * b.x + a.y * b.y;
}

// Each component divided by the length; the zero vector stays zero.
inline vec2 normalize(const vec2 &v)
{
	const float Length = length(v);
	if(Length == 0.0f)
		return vec2(0.0f, 0.0f);
	return vec2(v.x / Length, v.y / Length);
}

#endif
