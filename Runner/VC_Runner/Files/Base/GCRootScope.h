#pragma once

class KXObjectBase;

// Keeps an object that only C++ locals reach (a result being built) alive
// across the allocations that may collect, through a hold in the root
// container and without making it the write barrier's owner. The hold nests:
// whatever else roots the object keeps it when the scope ends.
class GCRootScope
{
  public:
    explicit GCRootScope(KXObjectBase* object);
    ~GCRootScope();
    GCRootScope(const GCRootScope&) = delete;
    GCRootScope& operator=(const GCRootScope&) = delete;

  private:
    KXObjectBase* m_object = nullptr;
};
