/*
 * Turns skeleton JSON text into a SkeletonData, or into an error text and a null result.
 * SkeletonJson::Read parses the text and hands the tree to a Reader, which fills the data section
 * by section. The order of sections matters, because names are looked up in what has already been
 * read: bones, slots, constraints, skins, linked meshes, events, and animations last. Small
 * helpers fetch typed members and fall back to defaults, while broken references and sizes throw
 * ReadError, caught in one place. Json objects passed around are borrowed from the tree, which is
 * released once at the end.
 */
#include "Libs/Skeleton/Skeleton.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

// Skeleton JSON: "skeleton", "bones", "slots", "ik", "transform", "path",
// "skins", "events" and "animations". Missing numbers take their defaults;
// names that point nowhere (a slot's bone, a key's slot) fail the read.

namespace skel
{
namespace
{
// Thrown anywhere below Reader::Read; the text becomes SkeletonJson's error message.
struct ReadError
{
    std::string text;
};

// Null covers a missing parent, a parent that is no object, a missing key and a JSON null, so
// calls can be chained without checks. The result is borrowed and lives as long as the tree.
json_object* Get(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return (o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v)) ? v
                                                                                                    : nullptr;
}

// A value of another type, such as the string "5", is not converted; it counts as missing.
float Num(json_object* o, const char* key, float fallback)
{
    json_object* v = Get(o, key);
    if (!v) return fallback;
    if (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))
        return float(json_object_get_double(v));
    return fallback;
}

// Doubles are accepted as well, so a file that writes 2.0 for an integer still reads as 2.
int32_t Int(json_object* o, const char* key, int32_t fallback)
{
    json_object* v = Get(o, key);
    if (!v || !(json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)))
        return fallback;
    return int32_t(json_object_get_int(v));
}

bool Bool(json_object* o, const char* key, bool fallback)
{
    json_object* v = Get(o, key);
    return v && json_object_is_type(v, json_type_boolean) ? json_object_get_boolean(v) != 0 : fallback;
}

// Returns a copy, so the text outlives the tree. The fallback must not be null, as it is turned
// into a std::string.
std::string Str(json_object* o, const char* key, const char* fallback)
{
    json_object* v = Get(o, key);
    return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : fallback;
}

// Tells an absent string from an empty one, which Str with an empty fallback cannot do.
bool HasStr(json_object* o, const char* key)
{
    json_object* v = Get(o, key);
    return v && json_object_is_type(v, json_type_string);
}

// The object itself, or one shared empty object for a missing or non-object
// value, so that loops over members never meet null.
json_object* Obj(json_object* o)
{
    // Created on first use and kept for the whole run. Every caller shares it, so it must stay
    // empty and must not be released.
    static json_object* const empty = json_object_new_object();
    return o && json_object_is_type(o, json_type_object) ? o : empty;
}

// Zero for null or for anything but an array, so a loop bounded by Len runs no pass over a missing
// list.
size_t Len(json_object* a)
{
    return a && json_object_is_type(a, json_type_array) ? json_object_array_length(a) : 0;
}

// Needs a real array: call it only with an index below Len of the same value.
json_object* At(json_object* a, size_t i)
{
    return json_object_array_get_idx(a, i);
}

// Reads the i-th pair of hex digits as 0..1. In "ff8000" pair 1 is "80", 128 / 255, about 0.5. A
// string too short for the pair gives 1, so a colour of six digits is opaque.
float Hex(const std::string& s, size_t i)
{
    if (s.size() < i * 2 + 2) return 1.0f;
    const char h[3] = {s[i * 2], s[i * 2 + 1], 0};
    return float(std::strtol(h, nullptr, 16)) / 255.0f;
}

// With alpha false a fourth pair is ignored and alpha is 1.
Color ToColor(const std::string& s, bool alpha)
{
    return Color{Hex(s, 0), Hex(s, 1), Hex(s, 2), alpha ? Hex(s, 3) : 1.0f};
}

// The result has one entry per array element, so its size can be checked against a promised count.
// A missing array gives an empty vector.
std::vector<float> Floats(json_object* a, float scale)
{
    std::vector<float> out(Len(a));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(json_object_get_double(At(a, i))) * scale;
    return out;
}

// The match is case-sensitive, and an unknown word falls back to Normal instead of failing the
// read.
Inherit ToInherit(const std::string& s)
{
    if (s == "onlyTranslation") return Inherit::OnlyTranslation;
    if (s == "noRotationOrReflection") return Inherit::NoRotationOrReflection;
    if (s == "noScale") return Inherit::NoScale;
    if (s == "noScaleOrReflection") return Inherit::NoScaleOrReflection;
    return Inherit::Normal;
}

BlendMode ToBlend(const std::string& s)
{
    if (s == "additive") return BlendMode::Additive;
    if (s == "multiply") return BlendMode::Multiply;
    if (s == "screen") return BlendMode::Screen;
    return BlendMode::Normal;
}

// State of one read. It owns neither the data nor the atlas, and is meant for a single call of
// Read, since links gathers entries throughout that call.
struct Reader
{
    SkeletonData& data;
    // May be null; then the first region or mesh attachment fails the read.
    Atlas* atlas;
    // Multiplies positions and lengths; angles, scale factors, weights and mixes are left as they
    // are.
    float scale;
    // A mesh that takes its geometry from another one. The parent may sit in a skin not read yet,
    // so only its names are noted here and Read resolves them after the last skin.
    struct Link
    {
        MeshAttachment* mesh;
        std::string skin, parent;
        int32_t slot;
    };
    std::vector<Link> links;

    // Sees only bones already added to data. While the bones themselves are being read, a parent
    // must therefore come before its children.
    BoneData* Bone(const std::string& name)
    {
        BoneData* b = data.FindBone(name);
        if (!b) throw ReadError{"Bone not found: " + name};
        return b;
    }
    SlotData* Slot(const std::string& name)
    {
        SlotData* s = data.FindSlot(name);
        if (!s) throw ReadError{"Slot not found: " + name};
        return s;
    }

    // Takes both vertex layouts and tells them apart by size alone: exactly length numbers means
    // plain x, y pairs, any other count means weighted. length is twice the vertex count. Weighted
    // data ends up split: a.bones holds a count and then the bone indices for each vertex,
    // a.vertices holds x, y, weight for each of those bones.
    void ReadVertices(json_object* map, VertexAttachment& a, int32_t length)
    {
        a.worldVerticesLength = length;
        // Read unscaled, because in the weighted layout counts, bone indices and weights are mixed
        // with the coordinates and must not be multiplied.
        std::vector<float> v = Floats(Get(map, "vertices"), 1.0f);
        if (int32_t(v.size()) == length)
        {
            for (float& f : v)
                f *= scale;
            a.vertices = std::move(v);
            return;
        }
        // Weighted: bone count, then bone, x, y, weight per bone.
        int32_t count = 0;
        // One pass per vertex. The numbers 2, 5, 10, 0, 0.75, 6, 4, 0, 0.25 are one vertex held by
        // bone 5 at 10,0 with weight 0.75 and by bone 6 at 4,0 with weight 0.25: nine numbers for
        // two world coordinates.
        for (size_t i = 0; i < v.size(); ++count)
        {
            const int32_t n = int32_t(v[i++]);
            // Checked before the inner loop, which then reads four numbers per bone without
            // looking at the end again.
            if (n < 0 || i + size_t(n) * 4 > v.size()) throw ReadError{"Bad weighted vertices: " + a.name};
            a.bones.push_back(n);
            for (int32_t k = 0; k < n; ++k, i += 4)
            {
                const int32_t bone = int32_t(v[i]);
                // Indices are positions in data.bones, so all bones must be read before any skin.
                if (bone < 0 || bone >= int32_t(data.bones.size()))
                    throw ReadError{"Bad vertex bone in " + a.name};
                a.bones.push_back(bone);
                a.vertices.push_back(v[i + 1] * scale);
                a.vertices.push_back(v[i + 2] * scale);
                a.vertices.push_back(v[i + 3]);
            }
        }
        // Every vertex the length promises must be there.
        if (int64_t(count) * 2 != int64_t(length)) throw ReadError{"Bad vertex count in " + a.name};
    }

    // Twice the key's vertex count, refused when negative or past any real mesh.
    static int32_t VertexLength(json_object* map, const std::string& name)
    {
        // The limit of 1048576 keeps the doubled value well within an int32_t. A missing count is
        // 0 and yields an attachment without vertices, provided the key lists none.
        const int32_t count = Int(map, "vertexCount", 0);
        if (count < 0 || count > (1 << 20)) throw ReadError{"Bad vertex count in " + name};
        return count * 2;
    }

    // Builds one attachment of the type the key names, with "region" as the default. The name
    // falls back to the skin's key and the path to the name, so a plain entry finds its atlas
    // region under its own key. slot and skin are needed only to note linked meshes.
    AttachmentPtr ReadAttachment(json_object* map, const std::string& key, int32_t slot,
                                 const std::string& skin)
    {
        const std::string name = Str(map, "name", key.c_str());
        const std::string type = Str(map, "type", "region");
        const std::string path = Str(map, "path", name.c_str());
        if (type == "region")
        {
            auto a = std::make_shared<RegionAttachment>(name);
            a->path = path;
            AtlasRegion* region = atlas ? atlas->FindRegion(path) : nullptr;
            if (!region)
                throw ReadError{"Region not found in atlas: " + path + " (region attachment: " + name + ")"};
            a->x = Num(map, "x", 0) * scale;
            a->y = Num(map, "y", 0) * scale;
            a->scaleX = Num(map, "scaleX", 1);
            a->scaleY = Num(map, "scaleY", 1);
            a->rotation = Num(map, "rotation", 0);
            a->width = Num(map, "width", 32) * scale;
            a->height = Num(map, "height", 32) * scale;
            if (HasStr(map, "color")) a->color = ToColor(Str(map, "color", ""), true);
            // The region and the size, position and rotation fields are set first, and
            // UpdateOffset comes last, after the values are complete.
            a->SetRegion(region);
            a->UpdateOffset();
            return a;
        }
        if (type == "mesh" || type == "linkedmesh")
        {
            auto a = std::make_shared<MeshAttachment>(name);
            a->path = path;
            a->region = atlas ? atlas->FindRegion(path) : nullptr;
            if (!a->region)
                throw ReadError{"Region not found in atlas: " + path + " (mesh attachment: " + name + ")"};
            if (HasStr(map, "color")) a->color = ToColor(Str(map, "color", ""), true);
            // The parent key decides, not the type word: a "mesh" with a parent is linked, and a
            // "linkedmesh" without one is read as a full mesh. A linked mesh leaves here without
            // vertices or triangles; Read copies them in later.
            if (HasStr(map, "parent"))
            {
                links.push_back({a.get(), Str(map, "skin", skin.c_str()), Str(map, "parent", ""), slot});
                return a;
            }
            a->regionUVs = Floats(Get(map, "uvs"), 1.0f);
            // The UVs set the expected length: two floats per vertex, the same as the world
            // coordinates. They must be read first.
            ReadVertices(map, *a, int32_t(a->regionUVs.size()));
            json_object* tris = Get(map, "triangles");
            for (size_t i = 0; i < Len(tris); ++i)
            {
                const int32_t t = json_object_get_int(At(tris, i));
                // regionUVs holds two floats per vertex, so half its size is the vertex count.
                // Eight UV floats allow the indices 0 to 3.
                if (t < 0 || t >= int32_t(a->regionUVs.size() / 2))
                    throw ReadError{"Bad triangle index in " + name};
                a->triangles.push_back(uint16_t(t));
            }
            if (a->triangles.size() % 3) throw ReadError{"Bad triangle list in " + name};
            // The key counts vertices and the field counts floats, so a hull of 4 is stored as 8.
            a->hullLength = Int(map, "hull", 0) * 2;
            a->UpdateUVs();
            return a;
        }
        if (type == "boundingbox")
        {
            auto a = std::make_shared<BoundingBoxAttachment>(name);
            ReadVertices(map, *a, VertexLength(map, name));
            return a;
        }
        if (type == "clipping")
        {
            auto a = std::make_shared<ClippingAttachment>(name);
            // The end slot may come anywhere in the slot list, since all slots exist before skins
            // are read. Without the key no end slot is set here.
            if (HasStr(map, "end")) a->endSlot = Slot(Str(map, "end", ""));
            ReadVertices(map, *a, VertexLength(map, name));
            return a;
        }
        if (type == "path")
        {
            auto a = std::make_shared<PathAttachment>(name);
            a->closed = Bool(map, "closed", false);
            a->constantSpeed = Bool(map, "constantSpeed", true);
            ReadVertices(map, *a, VertexLength(map, name));
            // Lengths are distances along the path, so they scale with the vertices.
            a->lengths = Floats(Get(map, "lengths"), scale);
            return a;
        }
        if (type == "point")
        {
            auto a = std::make_shared<PointAttachment>(name);
            a->x = Num(map, "x", 0) * scale;
            a->y = Num(map, "y", 0) * scale;
            a->rotation = Num(map, "rotation", 0);
            return a;
        }
        throw ReadError{"Unknown attachment type: " + type};
    }

    // Walks slot name, then attachment name. The key under the slot is what later lookups use; the
    // attachment's own name may differ from it.
    void ReadSkin(json_object* attachments, Skin& skin)
    {
        json_object_object_foreach(Obj(attachments), slotName, slotMap)
        {
            SlotData* slot = Slot(slotName);
            json_object_object_foreach(Obj(slotMap), attName, attMap)
            {
                // The skin's name goes along as the default place to look for a linked mesh's
                // parent.
                skin.SetAttachment(slot->index, attName,
                                   ReadAttachment(attMap, attName, slot->index, skin.name));
            }
        }
    }

    // Adds the constraints a skin lists by name, in list order. find returns null for an unknown
    // name, which fails the read. T follows from the output vector, so the same code serves all
    // three kinds.
    template <class T, class F> void ConstraintRefs(json_object* list, std::vector<T*>& out, F find)
    {
        for (size_t i = 0; i < Len(list); ++i)
        {
            json_object* v = At(list, i);
            T* t = find(json_object_get_string(v));
            if (!t) throw ReadError{std::string("Skin constraint not found: ") + json_object_get_string(v)};
            out.push_back(t);
        }
    }

    // Reads one timeline's keys. `keys` names the values of each key.
    void ReadCurveKeys(json_object* keys, Timeline& t, const std::vector<const char*>& names,
                       const std::vector<float>& defaults, float valueScale, float& duration)
    {
        // Layout for n keys of vc values: frames holds the time and then the values of each key,
        // curves one code per key, bezier four floats per value of each key. With vc = 2, key 3
        // starts at frames[9], and its second value has its bezier numbers from (3 * 2 + 1) * 4 =
        // 28.
        const size_t n = Len(keys);
        const int32_t vc = t.valueCount;
        t.frames.resize(n * size_t(vc + 1));
        // Codes: 0 unless the key says otherwise, 1 for "stepped", 2 when the bezier numbers are
        // set. A curve describes the way from its key to the next.
        t.curves.assign(n, 0);
        t.bezier.assign(n * size_t(vc) * 4, 0.0f);
        for (size_t i = 0; i < n; ++i)
        {
            json_object* k = At(keys, i);
            const float time = Num(k, "time", 0);
            // Points into frames, which must not be resized while f is in use.
            float* f = &t.frames[i * size_t(vc + 1)];
            f[0] = time;
            for (int32_t v = 0; v < vc; ++v)
            {
                float value = Num(k, names[size_t(v)], defaults[size_t(v)]);
                // Rotation keys may call their value "angle"; it is looked up only when "value" is
                // absent.
                if (t.type == TimelineType::Rotate && !Get(k, names[0])) value = Num(k, "angle", defaults[0]);
                f[v + 1] = value * valueScale;
            }
            json_object* curve = Get(k, "curve");
            if (curve && json_object_is_type(curve, json_type_string))
                t.curves[i] = std::strcmp(json_object_get_string(curve), "stepped") == 0 ? 1 : 0;
            else if (curve && json_object_is_type(curve, json_type_array))
            {
                t.curves[i] = 2;
                // The array lists cx1, cy1, cx2, cy2 for each value in turn. Entries it lacks
                // become 0.
                for (int32_t v = 0; v < vc; ++v)
                    for (int32_t c = 0; c < 4; ++c)
                    {
                        const size_t idx = size_t(v) * 4 + size_t(c);
                        float value = idx < Len(curve) ? float(json_object_get_double(At(curve, idx))) : 0.0f;
                        // Odd entries are values and take the value scale; even ones are times and
                        // do not.
                        if (c & 1) value *= valueScale;
                        t.bezier[(i * size_t(vc) + size_t(v)) * 4 + size_t(c)] = value;
                    }
            }
            else if (curve && (json_object_is_type(curve, json_type_double) ||
                               json_object_is_type(curve, json_type_int)))
            {
                // Older files: "curve": cx1, "c2": cy1, "c3": cx2, "c4": cy2, in 0..1.
                t.curves[i] = 2;
                const float cx1 = float(json_object_get_double(curve)), cy1 = Num(k, "c2", 0),
                            cx2 = Num(k, "c3", 1), cy2 = Num(k, "c4", 1);
                // The last key has no successor, so its curve runs from the key to itself and adds
                // no motion.
                const float nextTime = i + 1 < n ? Num(At(keys, i + 1), "time", 0) : time;
                for (int32_t v = 0; v < vc; ++v)
                {
                    const float a = f[v + 1];
                    const float b =
                        i + 1 < n ? Num(At(keys, i + 1), names[size_t(v)], defaults[size_t(v)]) * valueScale
                                  : a;
                    float* bz = &t.bezier[(i * size_t(vc) + size_t(v)) * 4];
                    // Turns the 0..1 fractions into times and values. Between a key at time 1 with
                    // value 10 and one at time 3 with value 20, cx1 = 0.25 and cy1 = 0.5 give 1.5
                    // and 15.
                    bz[0] = time + (nextTime - time) * cx1;
                    bz[1] = a + (b - a) * cy1;
                    bz[2] = time + (nextTime - time) * cx2;
                    bz[3] = a + (b - a) * cy2;
                }
            }
            // duration is shared by all timelines of an animation and only grows, so it ends as
            // the time of the latest key.
            duration = std::max(duration, time);
        }
    }

    // Two passes over the same keys: ReadCurveKeys sizes the arrays and stores times and curves,
    // then the loop here writes the colour channels over the values it left.
    void ReadColorKeys(json_object* keys, Timeline& t, float& duration)
    {
        // Colours are read as hex; their curves as for numbers.
        const size_t n = Len(keys);
        std::vector<const char*> none(size_t(t.valueCount), "");
        std::vector<float> ones(size_t(t.valueCount), 0.0f);
        ReadCurveKeys(keys, t, none, ones, 1.0f, duration);
        for (size_t i = 0; i < n; ++i)
        {
            json_object* k = At(keys, i);
            // Skips the key's time, so f[0] is the first channel.
            float* f = &t.frames[i * size_t(t.valueCount + 1)] + 1;
            switch (t.type)
            {
            case TimelineType::Rgba:
            case TimelineType::Rgb:
            {
                const Color c = ToColor(Str(k, "color", "ffffffff"), t.type == TimelineType::Rgba);
                const float vals[4] = {c.r, c.g, c.b, c.a};
                for (int32_t v = 0; v < t.valueCount; ++v)
                    f[v] = vals[v];
                break;
            }
            case TimelineType::Rgba2:
            case TimelineType::Rgb2:
            {
                const bool a = t.type == TimelineType::Rgba2;
                const Color l = ToColor(Str(k, "light", "ffffffff"), a);
                const Color d = ToColor(Str(k, "dark", "000000"), false);
                const float vals[7] = {l.r, l.g, l.b, l.a, d.r, d.g, d.b};
                for (int32_t v = 0, s = 0; v < t.valueCount; ++v, ++s)
                {
                    // Without alpha the light colour's fourth entry is passed over: the six values
                    // come from entries 0, 1, 2, 4, 5 and 6.
                    if (!a && s == 3) ++s;
                    f[v] = vals[s];
                }
                break;
            }
            default:
                break;
            }
        }
    }

    // Reads one animation into timelines, in the order bones, slots, ik, transform, path, deform,
    // draw order, events. It looks up bones, slots, constraints, skins and event definitions, so
    // all of these must be in data first. A section that is absent adds no timeline.
    std::unique_ptr<Animation> ReadAnimation(json_object* map, const std::string& name)
    {
        auto anim = std::make_unique<Animation>();
        anim->name = name;
        float duration = 0;
        auto add = [&](std::unique_ptr<Timeline> t) { anim->timelines.push_back(std::move(t)); };
        // The json-c loop macro declares its key and value variables in the enclosing scope, so
        // the loops that follow each other at this level need names of their own.
        json_object_object_foreach(Obj(Get(map, "bones")), boneName, boneMap)
        {
            const int32_t bone = Bone(boneName)->index;
            json_object_object_foreach(Obj(boneMap), tlName, keys)
            {
                const std::string n = tlName;
                // Describes one bone timeline: the members to read from each key, the value of a
                // missing member, and whether values are distances. The number of names is also
                // the timeline's valueCount.
                struct Kind
                {
                    const char* key;
                    TimelineType type;
                    std::vector<const char*> names;
                    float def;
                    bool scaled;
                };
                // Built once, on the first call. Only the translations are scaled; the scale kinds
                // default to 1 because that is the factor that changes nothing.
                static const Kind kinds[] = {
                    {"rotate", TimelineType::Rotate, {"value"}, 0, false},
                    {"translate", TimelineType::Translate, {"x", "y"}, 0, true},
                    {"translatex", TimelineType::TranslateX, {"value"}, 0, true},
                    {"translatey", TimelineType::TranslateY, {"value"}, 0, true},
                    {"scale", TimelineType::Scale, {"x", "y"}, 1, false},
                    {"scalex", TimelineType::ScaleX, {"value"}, 1, false},
                    {"scaley", TimelineType::ScaleY, {"value"}, 1, false},
                    {"shear", TimelineType::Shear, {"x", "y"}, 0, false},
                    {"shearx", TimelineType::ShearX, {"value"}, 0, false},
                    {"sheary", TimelineType::ShearY, {"value"}, 0, false},
                };
                const Kind* kind = nullptr;
                // The keys in the table are distinct, so at most one entry matches.
                for (const Kind& k : kinds)
                    if (n == k.key) kind = &k;
                if (!kind) throw ReadError{"Invalid timeline type for a bone: " + n + " (" + boneName + ")"};
                auto t = std::make_unique<Timeline>(kind->type, bone, int32_t(kind->names.size()));
                ReadCurveKeys(keys, *t, kind->names, std::vector<float>(kind->names.size(), kind->def),
                              kind->scaled ? scale : 1.0f, duration);
                add(std::move(t));
            }
        }
        json_object_object_foreach(Obj(Get(map, "slots")), slotName, slotMap)
        {
            const int32_t slot = Slot(slotName)->index;
            json_object_object_foreach(Obj(slotMap), tlName, keys)
            {
                const std::string n = tlName;
                if (n == "attachment")
                {
                    // Has no numeric values, so frames holds bare times, and names and hasName run
                    // parallel to it.
                    auto t = std::make_unique<Timeline>(TimelineType::Attachment, slot, 0);
                    for (size_t i = 0; i < Len(keys); ++i)
                    {
                        json_object* k = At(keys, i);
                        const float time = Num(k, "time", 0);
                        t->frames.push_back(time);
                        t->names.push_back(Str(k, "name", ""));
                        // Keeps a key with no name apart from a key naming an empty string; in
                        // names both look alike.
                        t->hasName.push_back(HasStr(k, "name") ? 1 : 0);
                        duration = std::max(duration, time);
                    }
                    add(std::move(t));
                    continue;
                }
                TimelineType type;
                int32_t values;
                // Each pair of spellings leads to the same type. The value count must fit what
                // ReadColorKeys writes: 4 or 3 for one colour, 7 or 6 for light and dark.
                if (n == "rgba" || n == "color")
                    type = TimelineType::Rgba, values = 4;
                else if (n == "rgb")
                    type = TimelineType::Rgb, values = 3;
                else if (n == "rgba2" || n == "twoColor")
                    type = TimelineType::Rgba2, values = 7;
                else if (n == "rgb2")
                    type = TimelineType::Rgb2, values = 6;
                else if (n == "alpha")
                    type = TimelineType::Alpha, values = 1;
                else
                    throw ReadError{"Invalid timeline type for a slot: " + n + " (" + slotName + ")"};
                auto t = std::make_unique<Timeline>(type, slot, values);
                // Alpha is a plain number, not hex, so it goes straight through the numeric
                // reader.
                if (type == TimelineType::Alpha)
                    ReadCurveKeys(keys, *t, {"value"}, {1.0f}, 1.0f, duration);
                else
                    ReadColorKeys(keys, *t, duration);
                add(std::move(t));
            }
        }
        json_object_object_foreach(Obj(Get(map, "ik")), ikName, ikKeys)
        {
            int32_t index = -1;
            // The timeline stores the constraint's position in its list, so the list must not be
            // reordered afterwards.
            for (size_t i = 0; i < data.ik.size(); ++i)
                if (data.ik[i]->name == ikName) index = int32_t(i);
            if (index < 0) throw ReadError{std::string("IK constraint not found: ") + ikName};
            auto t = std::make_unique<Timeline>(TimelineType::IkConstraint, index, 2);
            ReadCurveKeys(ikKeys, *t, {"mix", "softness"}, {1.0f, 0.0f}, 1.0f, duration);
            for (size_t i = 0; i < Len(ikKeys); ++i)
            {
                json_object* k = At(ikKeys, i);
                // Each key takes three floats: time, mix, softness. Softness is a distance and is
                // scaled here by itself, because mix is a ratio and shares the same call.
                t->frames[i * 3 + 2] *= scale;
                // Flags cannot be blended like numbers, so they live in lists beside frames, one
                // entry per key. Bend is stored as +1 or -1, and positive when absent.
                t->bendDirections.push_back(Bool(k, "bendPositive", true) ? 1 : -1);
                t->compress.push_back(Bool(k, "compress", false));
                t->stretch.push_back(Bool(k, "stretch", false));
            }
            add(std::move(t));
        }
        json_object_object_foreach(Obj(Get(map, "transform")), tcName, tcKeys)
        {
            int32_t index = -1;
            for (size_t i = 0; i < data.transform.size(); ++i)
                if (data.transform[i]->name == tcName) index = int32_t(i);
            if (index < 0) throw ReadError{std::string("Transform constraint not found: ") + tcName};
            auto t = std::make_unique<Timeline>(TimelineType::TransformConstraint, index, 6);
            ReadCurveKeys(tcKeys, *t, {"mixRotate", "mixX", "mixY", "mixScaleX", "mixScaleY", "mixShearY"},
                          {1, 1, 1, 1, 1, 1}, 1.0f, duration);
            // "mixY" defaults to "mixX" when absent.
            for (size_t i = 0; i < Len(tcKeys); ++i)
                if (!Get(At(tcKeys, i), "mixY")) t->frames[i * 7 + 3] = t->frames[i * 7 + 2];
            add(std::move(t));
        }
        json_object_object_foreach(Obj(Get(map, "path")), pcName, pcMap)
        {
            int32_t index = -1;
            for (size_t i = 0; i < data.path.size(); ++i)
                if (data.path[i]->name == pcName) index = int32_t(i);
            if (index < 0) throw ReadError{std::string("Path constraint not found: ") + pcName};
            // The constraint's own modes decide below whether its keys hold distances or plain
            // numbers, which is why the constraints have to be read before the animations.
            const PathConstraintData& pd = *data.path[size_t(index)];
            json_object_object_foreach(Obj(pcMap), pcTl, pcKeys)
            {
                const std::string n = pcTl;
                std::unique_ptr<Timeline> t;
                if (n == "position")
                {
                    t = std::make_unique<Timeline>(TimelineType::PathPosition, index, 1);
                    // Only a "fixed" position is a distance; any other mode is kept unscaled.
                    ReadCurveKeys(pcKeys, *t, {"value"}, {0.0f}, pd.positionMode == "fixed" ? scale : 1.0f,
                                  duration);
                }
                else if (n == "spacing")
                {
                    // Both of these modes measure spacing as a distance; the others are left
                    // alone.
                    const bool scaled = pd.spacingMode == "length" || pd.spacingMode == "fixed";
                    t = std::make_unique<Timeline>(TimelineType::PathSpacing, index, 1);
                    ReadCurveKeys(pcKeys, *t, {"value"}, {0.0f}, scaled ? scale : 1.0f, duration);
                }
                else if (n == "mix")
                {
                    t = std::make_unique<Timeline>(TimelineType::PathMix, index, 3);
                    ReadCurveKeys(pcKeys, *t, {"mixRotate", "mixX", "mixY"}, {1, 1, 1}, 1.0f, duration);
                    // Four floats per key here: time, mixRotate, mixX, mixY. A missing mixY takes
                    // the mixX of the same key.
                    for (size_t k = 0; k < Len(pcKeys); ++k)
                        if (!Get(At(pcKeys, k), "mixY")) t->frames[k * 4 + 3] = t->frames[k * 4 + 2];
                }
                else
                    throw ReadError{"Invalid timeline type for a path constraint: " + n + " (" + pcName +
                                    ")"};
                add(std::move(t));
            }
        }
        // Two layouts are taken: "deform" leads directly to a list of keys, while under
        // "attachments" each attachment is an object with the list in its "deform" member.
        json_object* deform = Get(map, "deform");
        if (!deform) deform = Get(map, "attachments");
        json_object_object_foreach(Obj(deform), skinName, skinMap)
        {
            Skin* skin = data.FindSkin(skinName);
            if (!skin) throw ReadError{std::string("Deform skin not found: ") + skinName};
            json_object_object_foreach(Obj(skinMap), slotName, slotMap)
            {
                SlotData* slot = Slot(slotName);
                json_object_object_foreach(Obj(slotMap), attName, attKeys)
                {
                    json_object* keys = attKeys;
                    if (json_object_is_type(keys, json_type_object)) keys = Get(keys, "deform");
                    // The cast also yields null for an attachment without vertices, such as a
                    // region, so that case fails with the same message as an unknown name.
                    auto* va = dynamic_cast<VertexAttachment*>(skin->GetAttachment(slot->index, attName));
                    if (!va) throw ReadError{std::string("Deform attachment not found: ") + attName};
                    const bool weighted = !va->bones.empty();
                    // The number of floats that can be moved. A weighted mesh stores x, y, weight
                    // for each bone of each vertex, and each gets its own x, y offset: 30 stored
                    // floats are 10 entries and 20 offsets. Linked meshes must have their parent's
                    // data by now, or this would be 0.
                    const size_t length = weighted ? va->vertices.size() / 3 * 2 : va->vertices.size();
                    auto t = std::make_unique<Timeline>(TimelineType::Deform, slot->index, 1);
                    // Not owned by the timeline; the skin's attachment must outlive the animation.
                    t->attachment = va;
                    ReadCurveKeys(keys, *t, {"__none"}, {0.0f}, 1.0f, duration);
                    for (size_t i = 0; i < Len(keys); ++i)
                    {
                        json_object* k = At(keys, i);
                        t->frames[i * 2 + 1] = float(i); // the key's own progress runs 0..1 between keys
                        std::vector<float> d(length, 0.0f);
                        json_object* verts = Get(k, "vertices");
                        // A key may list only the part that moves. With offset 4 and six numbers,
                        // entries 4 to 9 are set and the rest stay 0. A negative offset counts as
                        // 0, and numbers past the end are dropped.
                        const size_t start = size_t(std::max(0, Int(k, "offset", 0)));
                        for (size_t v = 0; v < Len(verts) && start + v < length; ++v)
                            d[start + v] = float(json_object_get_double(At(verts, v))) * scale;
                        // Unweighted keys are stored as complete positions, setup vertex plus
                        // offset; weighted ones stay as pure offsets. Code that applies them has
                        // to make the same distinction.
                        if (!weighted)
                            for (size_t v = 0; v < length; ++v)
                                d[v] += va->vertices[v];
                        t->deforms.push_back(std::move(d));
                    }
                    // Bezier y values of deform keys run 0..1 between frames.
                    for (size_t i = 0; i + 1 < Len(keys); ++i)
                        if (t->curves[i] == 2)
                        {
                            float* bz = &t->bezier[i * 4];
                            // Moves the curve to the values written above: between keys 2 and 3
                            // the progress runs from 2 to 3, so a y of 0.25 becomes 2.25.
                            bz[1] = float(i) + bz[1];
                            bz[3] = float(i) + bz[3];
                        }
                    add(std::move(t));
                }
            }
        }
        json_object* drawOrder = Get(map, "drawOrder");
        if (!drawOrder) drawOrder = Get(map, "draworder");
        // The test is on length, so an empty list adds no timeline.
        if (Len(drawOrder))
        {
            auto t = std::make_unique<Timeline>(TimelineType::DrawOrder, -1, 0);
            const int32_t slotCount = int32_t(data.slots.size());
            for (size_t i = 0; i < Len(drawOrder); ++i)
            {
                json_object* k = At(drawOrder, i);
                const float time = Num(k, "time", 0);
                t->frames.push_back(time);
                duration = std::max(duration, time);
                json_object* offsets = Get(k, "offsets");
                std::vector<int32_t> order;
                // A key without offsets stores an empty order instead of a full list, and so still
                // lines up with its entry in frames.
                if (Len(offsets))
                {
                    // order[place] will hold the slot drawn at that place; -1 marks a free place.
                    // With four slots and slot 0 moved by 2, order[2] = 0, the slots 1, 2, 3 are
                    // unchanged, and the result is 1, 2, 0, 3.
                    order.assign(size_t(slotCount), -1);
                    std::vector<int32_t> unchanged;
                    int32_t original = 0;
                    for (size_t o = 0; o < Len(offsets); ++o)
                    {
                        json_object* off = At(offsets, o);
                        const int32_t slot = Slot(Str(off, "slot", ""))->index;
                        // Offsets must list slots in rising order, each once. original has already
                        // moved past the last one, so a repeated slot fails too, and the loop
                        // below is sure to reach its end.
                        if (slot < original) throw ReadError{"Draw order offsets out of order"};
                        while (original != slot)
                            unchanged.push_back(original++);
                        // original equals slot here, so the target is counted from the slot's
                        // setup place.
                        const int32_t target = original + Int(off, "offset", 0);
                        // Two slots sent to one place would lose the first, so a taken target is
                        // refused like one outside the list.
                        if (target < 0 || target >= slotCount || order[size_t(target)] != -1)
                            throw ReadError{"Bad draw order offset"};
                        order[size_t(target)] = original++;
                    }
                    while (original < slotCount)
                        unchanged.push_back(original++);
                    // Free places are filled from the back with the last unchanged slot, which
                    // keeps those slots in their setup order.
                    for (int32_t s = slotCount - 1; s >= 0; --s)
                        if (order[size_t(s)] == -1)
                        {
                            if (unchanged.empty()) throw ReadError{"Bad draw order offset"};
                            order[size_t(s)] = unchanged.back();
                            unchanged.pop_back();
                        }
                }
                t->drawOrders.push_back(std::move(order));
            }
            add(std::move(t));
        }
        json_object* events = Get(map, "events");
        if (Len(events))
        {
            auto t = std::make_unique<Timeline>(TimelineType::Event, -1, 0);
            for (size_t i = 0; i < Len(events); ++i)
            {
                json_object* k = At(events, i);
                // Points at the shared definition in data.events, which is why events are read
                // before animations.
                const EventData* ed = data.FindEvent(Str(k, "name", ""));
                if (!ed) throw ReadError{"Event not found: " + Str(k, "name", "")};
                Event e;
                e.data = ed;
                e.time = Num(k, "time", 0);
                // Each value the key leaves out comes from the event's definition.
                e.intValue = Int(k, "int", ed->intValue);
                e.floatValue = Num(k, "float", ed->floatValue);
                // Tells whether the key brought its own string, as stringValue is filled either
                // way.
                e.hasString = HasStr(k, "string");
                e.stringValue = Str(k, "string", ed->stringValue.c_str());
                t->frames.push_back(e.time);
                t->events.push_back(std::move(e));
                duration = std::max(duration, t->frames.back());
            }
            add(std::move(t));
        }
        // Set only now, when every section has had its chance to raise it.
        anim->duration = duration;
        return anim;
    }

    // Fills data from the root object. Each section relies on the ones before it, so moving one up
    // makes its lookups fail. An exception leaves data half filled, and the caller throws it away.
    void Read(json_object* root)
    {
        json_object* skeleton = Get(root, "skeleton");
        data.hash = Str(skeleton, "hash", "");
        data.version = Str(skeleton, "spine", "");
        data.x = Num(skeleton, "x", 0);
        data.y = Num(skeleton, "y", 0);
        data.width = Num(skeleton, "width", 0);
        data.height = Num(skeleton, "height", 0);

        json_object* bones = Get(root, "bones");
        for (size_t i = 0; i < Len(bones); ++i)
        {
            json_object* b = At(bones, i);
            auto bd = std::make_unique<BoneData>();
            // index equals the bone's position in data.bones; weighted vertices and timelines
            // refer to bones by that number.
            bd->index = int32_t(i);
            bd->name = Str(b, "name", "");
            // Set only when named, so the root bone has no parent from here. Self-reference fails
            // as well, since this bone is not in the list yet.
            if (HasStr(b, "parent")) bd->parent = Bone(Str(b, "parent", ""));
            bd->length = Num(b, "length", 0) * scale;
            bd->x = Num(b, "x", 0) * scale;
            bd->y = Num(b, "y", 0) * scale;
            bd->rotation = Num(b, "rotation", 0);
            bd->scaleX = Num(b, "scaleX", 1);
            bd->scaleY = Num(b, "scaleY", 1);
            bd->shearX = Num(b, "shearX", 0);
            bd->shearY = Num(b, "shearY", 0);
            // "transform" wins over "inherit" when both are present. The inner string is a
            // temporary that lives to the end of the statement, long enough for the outer call.
            bd->inherit = ToInherit(Str(b, "transform", Str(b, "inherit", "normal").c_str()));
            bd->skinRequired = Bool(b, "skin", false);
            data.bones.push_back(std::move(bd));
        }
        json_object* slots = Get(root, "slots");
        for (size_t i = 0; i < Len(slots); ++i)
        {
            json_object* s = At(slots, i);
            auto sd = std::make_unique<SlotData>();
            sd->index = int32_t(i);
            sd->name = Str(s, "name", "");
            // Required: a slot without a bone name fails like one with an unknown name.
            sd->bone = Bone(Str(s, "bone", ""));
            if (HasStr(s, "color")) sd->color = ToColor(Str(s, "color", ""), true);
            // hasDark records that a second colour exists at all, because a dark value of black is
            // also a valid choice.
            if (HasStr(s, "dark"))
            {
                sd->dark = ToColor(Str(s, "dark", ""), false);
                sd->hasDark = true;
            }
            sd->attachmentName = Str(s, "attachment", "");
            sd->blendMode = ToBlend(Str(s, "blend", "normal"));
            data.slots.push_back(std::move(sd));
        }
        // Appends the bones of a member list in file order. Shared by the three constraint kinds
        // and by skins; an absent list appends nothing.
        auto bonesOf = [&](json_object* c, std::vector<BoneData*>& out)
        {
            json_object* list = Get(c, "bones");
            for (size_t i = 0; i < Len(list); ++i)
                out.push_back(Bone(json_object_get_string(At(list, i))));
        };
        json_object* ik = Get(root, "ik");
        for (size_t i = 0; i < Len(ik); ++i)
        {
            json_object* c = At(ik, i);
            auto d = std::make_unique<IkConstraintData>();
            d->name = Str(c, "name", "");
            d->order = Int(c, "order", 0);
            d->skinRequired = Bool(c, "skin", false);
            bonesOf(c, d->bones);
            // Zero bones or more than two are refused here, so later code can count on one or two.
            if (d->bones.empty() || d->bones.size() > 2)
                throw ReadError{"IK constraint needs one or two bones: " + d->name};
            d->target = Bone(Str(c, "target", ""));
            d->mix = Num(c, "mix", 1);
            d->softness = Num(c, "softness", 0) * scale;
            d->bendDirection = Bool(c, "bendPositive", true) ? 1 : -1;
            d->compress = Bool(c, "compress", false);
            d->stretch = Bool(c, "stretch", false);
            d->uniform = Bool(c, "uniform", false);
            data.ik.push_back(std::move(d));
        }
        json_object* tc = Get(root, "transform");
        for (size_t i = 0; i < Len(tc); ++i)
        {
            json_object* c = At(tc, i);
            auto d = std::make_unique<TransformConstraintData>();
            d->name = Str(c, "name", "");
            d->order = Int(c, "order", 0);
            d->skinRequired = Bool(c, "skin", false);
            bonesOf(c, d->bones);
            d->target = Bone(Str(c, "target", ""));
            d->local = Bool(c, "local", false);
            d->relative = Bool(c, "relative", false);
            d->offsetRotation = Num(c, "rotation", 0);
            d->offsetX = Num(c, "x", 0) * scale;
            d->offsetY = Num(c, "y", 0) * scale;
            d->offsetScaleX = Num(c, "scaleX", 0);
            d->offsetScaleY = Num(c, "scaleY", 0);
            d->offsetShearY = Num(c, "shearY", 0);
            d->mixRotate = Num(c, "mixRotate", 1);
            d->mixX = Num(c, "mixX", 1);
            // mixX has to be read first, as it is the default of mixY; mixScaleX and mixScaleY
            // below pair up in the same way.
            d->mixY = Num(c, "mixY", d->mixX);
            d->mixScaleX = Num(c, "mixScaleX", 1);
            d->mixScaleY = Num(c, "mixScaleY", d->mixScaleX);
            d->mixShearY = Num(c, "mixShearY", 1);
            data.transform.push_back(std::move(d));
        }
        json_object* pc = Get(root, "path");
        for (size_t i = 0; i < Len(pc); ++i)
        {
            json_object* c = At(pc, i);
            auto d = std::make_unique<PathConstraintData>();
            d->name = Str(c, "name", "");
            d->order = Int(c, "order", 0);
            d->skinRequired = Bool(c, "skin", false);
            bonesOf(c, d->bones);
            // Unlike the other two constraints, which aim at a bone, this one targets a slot.
            d->target = Slot(Str(c, "target", ""));
            d->positionMode = Str(c, "positionMode", "percent");
            d->spacingMode = Str(c, "spacingMode", "length");
            d->rotateMode = Str(c, "rotateMode", "tangent");
            d->offsetRotation = Num(c, "rotation", 0);
            d->position = Num(c, "position", 0);
            d->spacing = Num(c, "spacing", 0);
            d->mixRotate = Num(c, "mixRotate", 1);
            d->mixX = Num(c, "mixX", 1);
            d->mixY = Num(c, "mixY", d->mixX);
            data.path.push_back(std::move(d));
        }

        json_object* skins = Get(root, "skins");
        // Adds one skin. map is null when the file gives nothing but attachments, and then no
        // bones or constraints are read. All three constraint lists must be complete by now.
        auto addSkin = [&](const std::string& name, json_object* attachments, json_object* map)
        {
            auto skin = std::make_unique<Skin>(name);
            if (map)
            {
                bonesOf(map, skin->bones);
                auto findIk = [&](const std::string& n) -> IkConstraintData*
                {
                    for (auto& c : data.ik)
                        if (c->name == n) return c.get();
                    return nullptr;
                };
                auto findTc = [&](const std::string& n) -> TransformConstraintData*
                {
                    for (auto& c : data.transform)
                        if (c->name == n) return c.get();
                    return nullptr;
                };
                auto findPc = [&](const std::string& n) -> PathConstraintData*
                {
                    for (auto& c : data.path)
                        if (c->name == n) return c.get();
                    return nullptr;
                };
                // A skin refers to constraints by pointer into data's lists. Those own each
                // constraint through its own allocation, so the pointers hold even if a list
                // grows.
                ConstraintRefs(Get(map, "ik"), skin->ik, findIk);
                ConstraintRefs(Get(map, "transform"), skin->transform, findTc);
                ConstraintRefs(Get(map, "path"), skin->path, findPc);
            }
            data.skins.push_back(std::move(skin));
            // The vector may move its entries while later skins are added, but the skin itself
            // stays where it is.
            Skin* s = data.skins.back().get();
            if (name == "default") data.defaultSkin = s;
            ReadSkin(attachments, *s);
        };
        if (skins && json_object_is_type(skins, json_type_array))
        {
            for (size_t i = 0; i < Len(skins); ++i)
            {
                json_object* s = At(skins, i);
                addSkin(Str(s, "name", ""), Get(s, "attachments"), s);
            }
        }
        else if (skins && json_object_is_type(skins, json_type_object))
        {
            // In this form the key is the skin's name and the value holds its slots directly.
            json_object_object_foreach(Obj(skins), skinName, skinMap)
            {
                addSkin(skinName, skinMap, nullptr);
            }
        }
        // Resolved after all skins, so a parent may sit in a skin that comes later in the file,
        // and before animations, whose deform keys need the copied vertices.
        for (const Link& l : links)
        {
            Skin* skin = data.FindSkin(l.skin);
            if (!skin) throw ReadError{"Linked mesh skin not found: " + l.skin};
            // Looked up in the same slot as the linked mesh. An attachment of another type casts
            // to null and fails like a missing one.
            auto* parent = dynamic_cast<MeshAttachment*>(skin->GetAttachment(l.slot, l.parent));
            if (!parent) throw ReadError{"Parent mesh not found: " + l.parent};
            l.mesh->parentMesh = parent;
            // Geometry is copied, not shared, while the region, path and colour remain the linked
            // mesh's own.
            l.mesh->bones = parent->bones;
            l.mesh->vertices = parent->vertices;
            l.mesh->worldVerticesLength = parent->worldVerticesLength;
            l.mesh->regionUVs = parent->regionUVs;
            l.mesh->triangles = parent->triangles;
            l.mesh->hullLength = parent->hullLength;
            // Comes after regionUVs is copied; the same parent UVs then serve with this mesh's own
            // atlas region.
            l.mesh->UpdateUVs();
        }

        json_object_object_foreach(Obj(Get(root, "events")), evName, evMap)
        {
            auto e = std::make_unique<EventData>();
            e->name = evName;
            e->intValue = Int(evMap, "int", 0);
            e->floatValue = Num(evMap, "float", 0);
            e->stringValue = Str(evMap, "string", "");
            e->audioPath = Str(evMap, "audio", "");
            e->volume = Num(evMap, "volume", 1);
            e->balance = Num(evMap, "balance", 0);
            data.events.push_back(std::move(e));
        }
        json_object_object_foreach(Obj(Get(root, "animations")), animName, animMap)
        {
            data.animations.push_back(ReadAnimation(animMap, animName));
        }
    }
};
} // namespace

// Returns the finished data, or null with error set; a partly read skeleton is not handed out.
// Success leaves error empty, whatever an earlier call put there.
std::unique_ptr<SkeletonData> SkeletonJson::Read(const char* text, size_t length)
{
    error.clear();
    json_tokener* tok = json_tokener_new();
    // The parser takes an int length, so a larger size is capped before the cast to keep it from
    // turning negative.
    json_object* root = json_tokener_parse_ex(tok, text, int(std::min<size_t>(length, 0x7FFFFFFF)));
    // Must be fetched before the tokener is freed. The root does not depend on the tokener and
    // lives on.
    const json_tokener_error jerr = json_tokener_get_error(tok);
    json_tokener_free(tok);
    if (!root || jerr != json_tokener_success || !json_object_is_type(root, json_type_object))
    {
        // A valid document whose root is, for example, an array still has to be released.
        if (root) json_object_put(root);
        error = "Invalid skeleton JSON";
        return nullptr;
    }
    auto data = std::make_unique<SkeletonData>();
    // The reader keeps a reference to the data, so the data is created first and reset only after
    // Read has ended.
    Reader reader{*data, atlas, scale, {}};
    try
    {
        reader.Read(root);
    }
    catch (const ReadError& e)
    {
        error = e.text;
        data.reset();
    }
    catch (const std::exception&)
    {
        error = "Skeleton JSON too large";
        data.reset();
    }
    // Reached on success and on both failures, so the tree is released once on each path. Json
    // pointers obtained during the read are invalid from here.
    json_object_put(root);
    return data;
}

} // namespace skel
