/*
 * Writes lists of instances as bytes, reads them back as detached instances, and reports to the
 * debug console how two saved states differ. The diff first finds the first unequal byte, then
 * rebuilds both states and compares the instances pair by pair, going down through variables,
 * arrays and structs. Pairs are formed by position in the list, so the saved order matters. The
 * rebuilt instances belong to the diff: they are held as GC roots while it works and are deleted
 * at its end, even after a failed read.
 */
#include "multiplayer/Rollback_State.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Error.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Variable/Variable.h"

#include <algorithm>
#include <cstring>
#include <string>

bool Rollback_SaveInstances(RollbackWriter& out, const std::vector<CInstance*>& instances)
{
    // One context covers the whole list and is built from it before the first record is written;
    // the reader likewise keeps a single context for the whole body.
    RollbackSerializeContext context(instances);
    // The count goes first because the reader takes it as a 32-bit number before the records.
    out.S32(static_cast<int32_t>(instances.size()));
    for (CInstance* instance : instances)
        Rollback_SerializeInstance(context, out, instance);
    return true;
}

// Appends to out and moves pos past what was read. On failure, out still holds the instances made
// so far, including the one that was only partly read, and the caller must release them as
// DeleteAll does.
bool Rollback_DeserializeDetachedInstances(DataReader& in, size_t& pos, std::vector<CInstance*>& out)
{
    int32_t count = in.I32(pos);
    pos += 4;
    // A count cut off by the end of the data or a negative one is refused before anything is
    // allocated.
    if (!in.ok() || count < 0)
        return false;
    // Reference numbers run over the whole body: a struct one record shares
    // with an earlier one is named by the number the earlier record gave it.
    RollbackDeserializeContext context;
    for (int32_t k = 0; k < count; ++k)
    {
        auto* instance = new CInstance(0, 0, 0, -1, false);
        // Rooted and listed before it is filled, because reading the record can fail or throw. The
        // caller then still finds the instance in out, and it stays rooted while its values are
        // being created.
        GC_AddToRootContainer(instance);
        out.push_back(instance);
        if (!Rollback_DeserializeInstance(context, in, pos, instance, RollbackObjectIndex::STORE_ONLY))
            return false;
    }
    return true;
}

namespace
{
// Compares one pair of instances; index and objectName are the prefix of its messages. The context
// is a reference shared by all pairs of a diff, so a value met under one instance is remembered
// under the next. objectName is borrowed and must outlive the object.
struct Differ
{
    RollbackDiffContext& context;
    int32_t index;
    const char* objectName;

    void U(const std::string& label, uint32_t a, uint32_t b)
    {
        if (a != b)
            g_pDebugConsole->Output("Instance %d (%s) diff in %s: %u %u\n", index, objectName, label.c_str(), a, b);
    }
    void D(const std::string& label, int32_t a, int32_t b)
    {
        if (a != b)
            g_pDebugConsole->Output("Instance %d (%s) diff in %s: %d %d\n", index, objectName, label.c_str(), a, b);
    }
    void F(const std::string& label, float a, float b)
    {
        // An exact comparison with no tolerance. Two NaN values are reported although their bytes
        // may match, and 0.0 and -0.0 are not reported although their bytes differ.
        if (a != b)
            g_pDebugConsole->Output("Instance %d (%s) diff in %s: %f %f\n", index, objectName, label.c_str(),
                                    static_cast<double>(a), static_cast<double>(b));
    }
    void S(const std::string& label, const char* a, const char* b)
    {
        // Both pointers must be non-null; Values ensures this by going through
        // RValue_StringOrEmpty.
        if (strcmp(a, b) != 0)
            g_pDebugConsole->Output("Instance %d (%s) diff in %s: %s %s\n", index, objectName, label.c_str(), a, b);
    }
    void L(const std::string& label, uint64_t a, uint64_t b)
    {
        // The full 64 bits are compared before the casts made for printing.
        if (a != b)
            g_pDebugConsole->Output("Instance %d (%s) diff in %s: %lu %lu\n", index, objectName, label.c_str(),
                                    static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    }

    bool Seen(const void* p)
    {
        // Tests and marks in one step: emplace inserts nothing when the address is already there,
        // so the first call for an address answers false and later ones true. Addresses stay
        // unique during a diff because the instances are freed after the last pair.
        return !context.seen.emplace(p, true).second;
    }

    void Values(const std::string& label, const RValue& a, const RValue& b)
    {
        // A difference in kind is printed but does not end the comparison, which goes on by the
        // kind of a.
        if (a.kind != b.kind)
            g_pDebugConsole->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", index, objectName,
                                    label.c_str(), static_cast<int32_t>(a.kind), static_cast<int32_t>(b.kind));
        // Both sides are marked before either answer is tested; joining the calls with && would
        // leave b unmarked whenever a is new.
        bool seenA = Seen(&a);
        bool seenB = Seen(&b);
        // Ends cycles. If variable v holds struct S and S.me is S again, the walk goes v, S.me,
        // then S.me once more, finds both sides seen and returns.
        if (seenA && seenB)
            return;
        // One state reaches the same value twice where the other has two separate ones. The
        // sharing differs, so that is printed and the walk does not go deeper.
        if (seenA != seenB)
        {
            g_pDebugConsole->Output(
                "Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n",
                index, objectName, seenA ? 1u : 0u, seenB ? 1u : 0u);
            return;
        }
        switch (a.Kind())
        {
        // Reals are narrowed to float first, so smaller differences are not named: 16777216 and
        // 16777217 both become 16777216. The byte position printed at the start still shows that
        // something differs.
        case VALUE_REAL: F(label, static_cast<float>(a.val), static_cast<float>(b.val)); break;
        case VALUE_STRING: S(label, RValue_StringOrEmpty(&a), RValue_StringOrEmpty(&b)); break;
        // When b is not an array, null is passed in its place, so its payload is not read as an
        // array pointer and the mismatch is printed as "1 0". Objects are handled alike.
        case VALUE_ARRAY: Arrays(label, a.pArray, b.Kind() == VALUE_ARRAY ? b.pArray : nullptr); break;
        case VALUE_PTR:
        case VALUE_INT64:
        case VALUE_REF: L(label, static_cast<uint64_t>(a.v64), static_cast<uint64_t>(b.v64)); break;
        // These kinds have no payload to compare; the kind test above has covered them.
        case VALUE_UNDEFINED:
        case VALUE_NULL: break;
        case VALUE_OBJECT: Objects(label, a.pObj, b.Kind() == VALUE_OBJECT ? b.pObj : nullptr); break;
        case VALUE_INT32: D(label, a.v32, b.v32); break;
        case VALUE_BOOL: D(label, static_cast<int32_t>(a.val), static_cast<int32_t>(b.val)); break;
        // Unset variables do not get here from a variable map, because Entries leaves them out.
        default: Error_Raise("Type unknown\n"); break;
        }
    }

    void Arrays(const std::string& label, RValueArray* a, RValueArray* b)
    {
        if (!a && !b)
            return;
        if (!a || !b)
        {
            g_pDebugConsole->Output("Instance %d (%s) diff in %s arrays: %d %d\n", index, objectName, label.c_str(),
                                    a ? 1 : 0, b ? 1 : 0);
            return;
        }
        // With different lengths the elements are not paired at all, so just this one line is
        // printed.
        if (a->m_Length != b->m_Length)
        {
            g_pDebugConsole->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", index, objectName,
                                    label.c_str(), a->m_Length, b->m_Length);
            return;
        }
        // The index is added to the label, so a message names the full path to the value.
        for (int32_t i = 0; i < a->m_Length; ++i)
            Values(label + "[" + std::to_string(i) + "]", a->m_Array[i], b->m_Array[i]);
    }

    void Objects(const std::string& label, KXObjectBase* a, KXObjectBase* b)
    {
        if (!a && !b)
            return;
        if (!a || !b)
        {
            g_pDebugConsole->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", index, objectName, label.c_str(),
                                    a ? 1 : 0, b ? 1 : 0);
            return;
        }
        if (a->m_kind != b->m_kind)
        {
            g_pDebugConsole->Output("Instance %d (%s) diff in %s kind: %u %u\n", index, objectName, label.c_str(),
                                    static_cast<uint32_t>(a->m_kind), static_cast<uint32_t>(b->m_kind));
            return;
        }
        // Beyond the kind, variables are what is compared between two objects; when neither has a
        // map there is nothing more to do.
        if (!a->m_yyvarsMap && !b->m_yyvarsMap)
            return;
        if (!a->m_yyvarsMap || !b->m_yyvarsMap)
        {
            g_pDebugConsole->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", index, objectName,
                                    label.c_str(), a->m_yyvarsMap ? 1u : 0u, b->m_yyvarsMap ? 1u : 0u);
            return;
        }
        // Labels grow with depth: a variable hp inside the struct at list[2] is printed as
        // varMap.list[2].varMap.hp.
        VarMaps(label + ".varMap", a, b);
    }

    // Returns the variables that have a value, ordered by variable id. Two maps with the same
    // variables may keep them at different positions, so without the sort VarMaps would pair
    // unrelated ones.
    static std::vector<std::pair<int32_t, RValue*>> Entries(KXObjectBase* o)
    {
        std::vector<std::pair<int32_t, RValue*>> entries;
        PropertyMap* map = o->m_yyvarsMap;
        // The test of map inside the condition makes a missing map give an empty list.
        for (int32_t i = 0; map && i < map->GetSize(); ++i)
        {
            const auto& e = map->GetEntries()[i];
            // A hash of 0 marks an unused bucket, whose other fields must not be read as a
            // variable.
            if (e.hash == 0 || !e.v || e.v->Kind() == VALUE_UNSET)
                continue;
            entries.emplace_back(static_cast<int32_t>(e.k), e.v);
        }
        std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        return entries;
    }

    void VarMaps(const std::string& label, KXObjectBase* a, KXObjectBase* b)
    {
        auto ea = Entries(a);
        auto eb = Entries(b);
        // Pairs go by position up to the shorter list. With ids 3, 5, 9 against 3, 9, the pair 3
        // is compared, 5 against 9 is printed as an id difference, and the last 9 has no partner.
        // One missing variable thus shifts those after it, so the first id line tells the most.
        size_t n = std::min(ea.size(), eb.size());
        for (size_t i = 0; i < n; ++i)
        {
            if (ea[i].first != eb[i].first)
            {
                g_pDebugConsole->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", index, objectName,
                                        label.c_str(), ea[i].first, eb[i].first);
                continue;
            }
            Values(label + "." + Variable_GetName(ea[i].first), *ea[i].second, *eb[i].second);
        }
        // The two numbers are flags for the side that has entries left over, not sizes: three
        // against two prints 1 and 0.
        if (ea.size() != eb.size())
            g_pDebugConsole->Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter "
                                    "state: %u\n",
                                    index, ea.size() > n ? 1u : 0u, eb.size() > n ? 1u : 0u);
    }

    // Compares the built-in fields first, then the alarms, the path and timeline block, and last
    // the variables. A new saved field needs its own line here, or a difference in it shows up
    // just as a byte position.
    void Instances(CInstance* a, CInstance* b)
    {
        U("m_Instflags", a->m_instanceFlags, b->m_instanceFlags);
        D("i_objectindex", a->m_objectIndex, b->m_objectIndex);
        D("i_spriteindex", a->m_spriteIndex, b->m_spriteIndex);
        F("i_sequencePos", a->m_sequenceHead, b->m_sequenceHead);
        F("i_lastSequencePos", a->m_sequenceHeadPrevious, b->m_sequenceHeadPrevious);
        F("i_sequenceDir", a->m_sequenceHeadDirection, b->m_sequenceHeadDirection);
        F("i_imageindex", a->m_imageIndex, b->m_imageIndex);
        F("i_imagespeed", a->m_imageSpeed, b->m_imageSpeed);
        F("i_imagescalex", a->m_imageXScale, b->m_imageXScale);
        F("i_imagescaley", a->m_imageYScale, b->m_imageYScale);
        F("i_imageangle", a->m_imageAngle, b->m_imageAngle);
        F("i_imagealpha", a->m_imageAlpha, b->m_imageAlpha);
        U("i_imageblend", a->m_imageBlend, b->m_imageBlend);
        D("i_maskindex", a->m_maskIndex, b->m_maskIndex);
        F("i_depth", a->m_depth, b->m_depth);
        F("i_x", a->m_x, b->m_x);
        F("i_y", a->m_y, b->m_y);
        F("i_xstart", a->m_xstart, b->m_xstart);
        F("i_ystart", a->m_ystart, b->m_ystart);
        F("i_xprevious", a->m_xprevious, b->m_xprevious);
        F("i_yprevious", a->m_yprevious, b->m_yprevious);
        F("i_direction", a->m_direction, b->m_direction);
        F("i_speed", a->m_speed, b->m_speed);
        F("i_friction", a->m_friction, b->m_friction);
        F("i_gravitydir", a->m_gravityDirection, b->m_gravityDirection);
        F("i_gravity", a->m_gravity, b->m_gravity);
        F("i_hspeed", a->m_hspeed, b->m_hspeed);
        F("i_vspeed", a->m_vspeed, b->m_vspeed);
        F("i_bbox.left", a->m_bboxLeft, b->m_bboxLeft);
        F("i_bbox.right", a->m_bboxRight, b->m_bboxRight);
        F("i_bbox.top", a->m_bboxTop, b->m_bboxTop);
        F("i_bbox.bottom", a->m_bboxBottom, b->m_bboxBottom);
        // This bit is part of the flags compared at the top, so a difference in it gives two
        // lines.
        D("persistent", (a->m_instanceFlags & INST_PERSISTENT) ? 1 : 0, (b->m_instanceFlags & INST_PERSISTENT) ? 1 : 0);
        // The alarm number is not in the label; a message shows the two values but not which alarm
        // they belong to.
        for (int32_t k = 0; k < INSTANCE_ALARMS; ++k)
            D("timer[]", a->m_alarm[k], b->m_alarm[k]);
        const InstancePathTimeline* pa = a->m_pPathTimeline;
        const InstancePathTimeline* pb = b->m_pPathTimeline;
        // The block is optional. Its fields are compared when both sides have it, and if one lacks
        // it that fact alone is printed; two missing blocks count as equal.
        if (pa && pb)
        {
            D("pPath->i_pathindex", pa->pathIndex, pb->pathIndex);
            F("pPath->i_pathposition", pa->pathPosition, pb->pathPosition);
            F("pPath->i_pathpositionprevious", pa->pathPositionPrevious, pb->pathPositionPrevious);
            F("pPath->i_pathspeed", pa->pathSpeed, pb->pathSpeed);
            F("pPath->i_pathscale", pa->pathScale, pb->pathScale);
            F("pPath->i_pathorientation", pa->pathOrientation, pb->pathOrientation);
            D("pPath->i_pathend", pa->pathEndAction, pb->pathEndAction);
            F("pPath->i_pathxstart", pa->pathOriginX, pb->pathOriginX);
            F("pPath->i_pathystart", pa->pathOriginY, pb->pathOriginY);
            D("pPath->i_timelineindex", pa->timelineIndex, pb->timelineIndex);
            F("pPath->i_timelineprevposition", pa->timelinePrevPosition, pb->timelinePrevPosition);
            F("pPath->i_timelineposition", pa->timelinePosition, pb->timelinePosition);
            F("pPath->i_timelinespeed", pa->timelineSpeed, pb->timelineSpeed);
        }
        else if (pa || pb)
        {
            g_pDebugConsole->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", index,
                                    pa ? 1 : 0, pb ? 1 : 0);
        }
        D("m_nMouseOver", a->m_mouseOver, b->m_mouseOver);
        F("i_lastImageNumber", a->m_skeletonFramesSeen, b->m_skeletonFramesSeen);
        if (a->m_yyvarsMap && b->m_yyvarsMap)
            VarMaps("varMap", a, b);
        else if (a->m_yyvarsMap || b->m_yyvarsMap)
            g_pDebugConsole->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n",
                                    index, a->m_yyvarsMap ? 1u : 0u, b->m_yyvarsMap ? 1u : 0u);
    }
};

void DeleteAll(std::vector<CInstance*>& instances)
{
    for (CInstance* instance : instances)
    {
        // Taken out of the root container before it is deleted, so the collector is not left with
        // a pointer to freed memory.
        GC_RemoveFromRootContainer(instance);
        delete instance;
    }
    instances.clear();
}
} // namespace

void Rollback_DiffStates(RollbackDiffContext& context, const uint8_t* base, int32_t baseLength,
                         const uint8_t* rollback, int32_t rollbackLength)
{
    g_pDebugConsole->Output("============= Diff =============\n");
    // A null buffer or a negative length makes the common length 0, so the loop below reads
    // nothing.
    int32_t shorter = (!base || !rollback) ? 0 : std::max(0, std::min(baseLength, rollbackLength));
    int32_t at = 0;
    // Stops at the first unequal byte or at the end of the shorter state. If 40 equal bytes are
    // followed by 4 more on one side, the position printed is 40; for two identical states it is
    // their length.
    while (at < shorter && base[at] == rollback[at])
        ++at;
    g_pDebugConsole->Output("Diff at byte position %d\n", at);

    // The readers get a length of 0 for a null buffer, and negative lengths are clamped before the
    // conversion to size_t would make them huge.
    DataReader a(base, base ? static_cast<size_t>(std::max(baseLength, 0)) : 0);
    DataReader b(rollback, rollback ? static_cast<size_t>(std::max(rollbackLength, 0)) : 0);
    // The frame number fills the first 8 bytes of a state.
    uint64_t frameA = a.U64(0), frameB = b.U64(0);
    if (frameA != frameB)
        g_pDebugConsole->Output("Diff in current frame: base: %llu rollback: %llu\n",
                                static_cast<unsigned long long>(frameA), static_cast<unsigned long long>(frameB));
    if (baseLength != rollbackLength)
        g_pDebugConsole->Output("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);

    std::vector<CInstance*> origInstances, rollbackInstances;
    // The instance list starts at byte 12: the 8 bytes of the frame and 4 more come before it. Its
    // count takes bytes 12 to 15 and the first record follows at 16.
    size_t posA = 12, posB = 12;
    bool okA = false, okB = false;
    // Each side has its own try, so a damaged state that throws does not prevent the other from
    // being read, and the instances made so far still reach DeleteAll.
    try
    {
        okA = Rollback_DeserializeDetachedInstances(a, posA, origInstances);
    }
    catch (...)
    {
        okA = false;
    }
    if (!okA)
        g_pDebugConsole->Output("Couldn't deserialize orig instances\n");
    try
    {
        okB = Rollback_DeserializeDetachedInstances(b, posB, rollbackInstances);
    }
    catch (...)
    {
        okB = false;
    }
    if (!okB)
        g_pDebugConsole->Output("Couldn't deserialize rollback instances\n");

    // Both lists must be complete, since pairs are formed by position. Different counts are
    // printed without comparing further, as one extra instance would shift the pairs after it.
    if (okA && okB)
    {
        if (origInstances.size() != rollbackInstances.size())
        {
            g_pDebugConsole->Output("Diff in number of instances: %d != %d\n",
                                    static_cast<int32_t>(origInstances.size()),
                                    static_cast<int32_t>(rollbackInstances.size()));
        }
        else
        {
            for (size_t i = 0; i < origInstances.size(); ++i)
            {
                // The name comes from the original side; if the rollback side has another object,
                // the i_objectindex line shows it. An unknown object gives an empty name instead
                // of null.
                const char* name = Object_GetName(static_cast<uint32_t>(origInstances[i]->m_objectIndex));
                Differ differ{context, static_cast<int32_t>(i), name ? name : ""};
                differ.Instances(origInstances[i], rollbackInstances[i]);
            }
        }
    }
    // Runs after failed reads as well, because both lists may hold partly read instances.
    DeleteAll(origInstances);
    DeleteAll(rollbackInstances);
    g_pDebugConsole->Output("=========== End Diff ===========\n");
}
