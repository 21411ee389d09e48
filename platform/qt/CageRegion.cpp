/*
 * Implements the region operations by handing each to CageShape and wrapping the new shape in a
 * fresh internal. Empty operands are dealt with first, which also guarantees that the internals
 * dereferenced afterwards exist.
 */
#include "platform/qt/CageRegion.h"

// A box of no area still makes an internal, so emptiness must be tested with IsEmpty, not by
// looking for an internal.
CageRegion::CageRegion(const Box2i& box) : CageRegion(CageShape(box)) {}

CageRegion::CageRegion(CageShape&& shape)
{
    m_internal = CXAutoReference<CageRegionInternal, DynamicReferenceCount>::SwallowNew(
        new CageRegionInternal(std::move(shape)));
}

bool CageRegion::IsEmpty() const
{
    const CageRegionInternal* internal = m_internal.Get();
    return !internal || internal->GetShape().IsEmpty();
}

CageRegion CageRegion::Union(const CageRegion& other) const
{
    if (IsEmpty())
        return Sharing(other);
    if (other.IsEmpty())
        return Sharing(*this);
    return CageRegion(m_internal->GetShape().Union(other.m_internal->GetShape()));
}

CageRegion CageRegion::Intersect(const CageRegion& other) const
{
    if (IsEmpty() || other.IsEmpty())
        return CageRegion();
    // Operands that do not overlap give an internal with an empty shape, unlike the short cut
    // above.
    return CageRegion(m_internal->GetShape().Intersection(other.m_internal->GetShape()));
}

CageRegion CageRegion::ExclusiveOr(const CageRegion& other) const
{
    if (IsEmpty())
        return Sharing(other);
    if (other.IsEmpty())
        return Sharing(*this);
    return CageRegion(m_internal->GetShape().ExclusiveOr(other.m_internal->GetShape()));
}

CageRegion CageRegion::Subtract(const CageRegion& other) const
{
    if (IsEmpty())
        return CageRegion();
    if (other.IsEmpty())
        return Sharing(*this);
    return CageRegion(m_internal->GetShape().Difference(other.m_internal->GetShape()));
}

CageRegion CageRegion::Translate(const Vector2i& offset) const
{
    if (IsEmpty())
        return CageRegion();
    return CageRegion(m_internal->GetShape().Translated(offset));
}

CageRegion CageRegion::Inset(const Vector2i& offset) const
{
    // Growing an empty region leaves it empty: there is no edge to move.
    if (IsEmpty())
        return CageRegion();
    return CageRegion(m_internal->GetShape().Inset(offset));
}

bool CageRegion::Contains(const Vector2i& point) const
{
    const CageRegionInternal* internal = m_internal.Get();
    return internal && internal->GetShape().Contains(point);
}

Box2i CageRegion::GetBounds() const
{
    const CageRegionInternal* internal = m_internal.Get();
    return internal ? internal->GetShape().GetBounds() : Box2i();
}

const CageShape* CageRegion::GetHIShapeRef() const
{
    // Writes the mutable member in a const method. Copies made earlier do not share this internal;
    // later ones do. The pointer holds only while the region keeps this internal, so assigning to
    // the region can end it.
    if (!m_internal)
        m_internal = CXAutoReference<CageRegionInternal, DynamicReferenceCount>::SwallowNew(
            new CageRegionInternal(CageShape()));
    return &m_internal->GetShape();
}
