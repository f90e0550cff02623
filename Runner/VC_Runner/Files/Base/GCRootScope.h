#pragma once

class KXObjectBase;

// Keeps an object that only C++ locals reach (a result being built) alive
// across the allocations that may collect, through the root container and
// without making it the write barrier's owner. An object the root container
// already held stays there when the scope ends; meant for new objects that
// nothing else roots while the scope lasts.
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
