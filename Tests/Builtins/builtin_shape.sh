#!/bin/sh
# Holds the one shape for built-ins over the runner's sources:
#  - registration (Function_Add, Function_AddTable) and built-in tables live
#    only in Files/Function/, *_Builtins.cpp and Code/InternalBuiltins.cpp;
#  - nothing but Orvane.cpp (and Files/Function/ itself) includes Files/Function/;
#  - one way to add built-ins: tables through Function_AddTable, never a bare
#    Function_Add call nor a private entry type (a struct holding a TRoutine);
#  - handlers are written with BUILTIN, never spelled out by hand;
#  - no private built-in macro (#define *_BUILTIN); Code/Builtin.h has the one;
#  - no private copy of Code/Builtin.h's result setters (a function of one of
#    their names taking the result).
# Usage: builtin_shape.sh <Runner dir>
set -u
root=${1:?usage: builtin_shape.sh <Runner dir>}
cd "$root/VC_Runner" || exit 2

# Files still held back, one "rule path" a line. Each entry is temporary:
# delete it when its file is clean (the check says which entries went stale).
allow='
'

sources=$(find . \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | sort)

# The registry itself and the one shared shape.
registry='Files/Code/Builtin.h Files/Code/Function.cpp Files/Code/Function.h'
# The result setters Code/Builtin.h defines.
setters='SetReal|SetBool|SetText|SetInt32|SetRef|SetStruct|SetPtr|SetRealArray'

found=$(
    for f in $sources; do
        case " $registry " in *" $f "*) continue ;; esac
        case $f in
        Files/Function/* | *_Builtins.cpp | Files/Code/InternalBuiltins.cpp) ;;
        *)
            if grep -Eq 'Function_Add(Table)?[[:space:]]*\(|BuiltinFunctionEntry[[:space:]]+[A-Za-z_0-9]+[[:space:]]*\[' "$f"; then
                echo "register $f"
            fi
            ;;
        esac
        case $f in
        Orvane.cpp | Files/Function/*) ;;
        *) if grep -Eq '#[[:space:]]*include[[:space:]]*"Files/Function/' "$f"; then echo "include $f"; fi ;;
        esac
        case " $registry " in
        *" $f "*) ;;
        *)
            if grep -Eq 'Function_Add[[:space:]]*\(' "$f"; then echo "bare $f"; fi
            # An entry: a handler field beside an argument count.
            if grep -EA1 '^[[:space:]]*TRoutine[[:space:]]+[A-Za-z_0-9]+[[:space:]]*;' "$f" |
                grep -Eq '^[[:space:]]*int(32_t)?[[:space:]]+[A-Za-z_0-9]+[[:space:]]*;'; then
                echo "entry $f"
            fi
            # The handler form: result, self, other, the count and the arguments.
            if grep -Eq 'void[[:space:]]+[A-Za-z_0-9]+[[:space:]]*\([[:space:]]*RValue[[:space:]]*&[[:space:]]*[A-Za-z_0-9]*[[:space:]]*,[[:space:]]*CInstance[[:space:]]*\*[[:space:]]*[A-Za-z_0-9]*[[:space:]]*,[[:space:]]*CInstance[[:space:]]*\*[[:space:]]*[A-Za-z_0-9]*[[:space:]]*,[[:space:]]*int[[:space:]]*[A-Za-z_0-9]*[[:space:]]*,[[:space:]]*RValue[[:space:]]*\*[[:space:]]*[A-Za-z_0-9]*[[:space:]]*\)[[:space:]]*(\{|$)' "$f"; then
                echo "handler $f"
            fi
            ;;
        esac
        case $f in
        Files/Code/Builtin.h) ;;
        *)
            if grep -Eq '^[[:space:]]*#[[:space:]]*define[[:space:]]+[A-Za-z_0-9]*_BUILTIN[[:space:]]*\(' "$f"; then echo "macro $f"; fi
            if grep -Eq "^[[:space:]]*((static|inline)[[:space:]]+)*void[[:space:]]+($setters)[[:space:]]*\\([[:space:]]*RValue[[:space:]]*&" "$f"; then
                echo "setter $f"
            fi
            ;;
        esac
    done
)

held=$(printf '%s\n' "$allow" | grep -v '^#' | grep -v '^$' | sort -u)
status=0
for line in $(printf '%s\n' "$found" | tr ' ' '|'); do
    entry=$(echo "$line" | tr '|' ' ')
    if ! printf '%s\n' "$held" | grep -qxF "$entry"; then
        case $entry in
        register*) echo "$entry: registers built-ins or holds a built-in table outside Files/Function/ and *_Builtins.cpp" ;;
        include*) echo "$entry: includes Files/Function/; a service it needs belongs in its owning area's header" ;;
        bare*) echo "$entry: calls Function_Add; add a table with Function_AddTable (Files/Code/Builtin.h)" ;;
        entry*) echo "$entry: keeps a private built-in entry type; tables hold BuiltinFunctionEntry" ;;
        handler*) echo "$entry: spells out a handler's parameters; write it with BUILTIN(name)" ;;
        macro*) echo "$entry: defines a private built-in macro; Files/Code/Builtin.h has the one shape" ;;
        setter*) echo "$entry: defines its own copy of a result setter; use Files/Code/Builtin.h's" ;;
        esac
        status=1
    fi
done
# Entries whose file is clean now: say so, so the list shrinks.
printf '%s\n' "$held" | while read -r entry; do
    [ -n "$entry" ] || continue
    if ! printf '%s\n' "$found" | grep -qxF "$entry"; then echo "note: allow-list entry no longer needed: $entry"; fi
done
exit $status
