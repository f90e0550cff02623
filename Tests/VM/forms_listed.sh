#!/bin/sh
# Holds VM_Forms.h as the one list of the fused forms: every handler template
# of the byte-code machine (a template whose definition returns the next
# record, uint8_t* Name(const VMOp* ...)) is a form listed there with its
# axes, or one of the few templates below that are not forms. A form written
# without its line, or a line whose form is gone, fails the check.
# Usage: forms_listed.sh <Runner dir>
set -u
root=${1:?usage: forms_listed.sh <Runner dir>}
cd "$root/VC_Runner/Files/Code" || exit 2

# Handler templates that are not forms: the typed operator opcode itself
# (Binary), the parts of the forms they are built from (Body, FirstStore's
# and NumberExpression's; BranchOnFirstNotReal, the branching expressions'
# slow path; NumberGeneral, the operator forms' fallback;
# PopLocalCounted, the local store's; StoreAndCallBuiltinArgs, the built-in
# call's out-of-line part; CallBuiltinArgs, the body its two entries share; ByNameCall, ByNameGeneral and ByNameLookUp, the by-name call's
# body, its general call and its out-of-line look-up; General, the stepwise expression;
# HeldStructToLocal, the held member read's struct member; ConvElementReadAt, the
# element read after a conv or a result step; CountedElementToLocal,
# the element read into a local's other kinds than numbers, and
# HeldElementToLocal, its structs and arrays first; AfterHeldMemberToLocal
# and HeldMembersOnward, what comes after it and the rest of a run of such
# reads), a shared push
# helper (PushHolder), the out-of-line copy of a handler (VM_OutOfLine) and
# the run-alone fallback (VM_PushAlone).
not_forms='Binary BranchOnFirstNotReal ByNameCall CallBuiltinArgs ConvElementReadAt CountedElementToLocal HeldElementToLocal ByNameGeneral ByNameLookUp General Body HeldStructToLocal AfterHeldMemberToLocal HeldMembersOnward NumberGeneral PopLocalCounted PushHolder StoreAndCallBuiltinArgs VM_OutOfLine VM_PushAlone'

templates=$(
    awk '
        /^template *</ { held = $0; if ($0 !~ /uint8_t\* *[A-Za-z_]+ *\(const VMOp\* ins/) next }
        held != "" {
            line = $0
            if (match(line, /uint8_t\* *[A-Za-z_]+ *\(const VMOp\* ins, uint8_t\* sp, VMContext\* c[,)]/)) {
                name = substr(line, RSTART, RLENGTH)
                sub(/^uint8_t\* */, "", name); sub(/ *\(const VMOp\*.*$/, "", name)
                print name
            }
            held = ""
        }' VM_*.h VM_*.cpp | sort -u
)
# The lines of VM_FUSED_FORMS, up to the first that does not go on.
listed=$(sed -n '/^#define VM_FUSED_FORMS/,/[^\\]$/p' VM_Forms.h | sed -n 's/^ *X(\([A-Za-z_]*\),.*/\1/p' | sort -u)

status=0
for t in $templates; do
    case " $not_forms " in *" $t "*) continue ;; esac
    echo "$listed" | grep -qx "$t" || { echo "forms_listed: $t is a handler template not listed in VM_Forms.h"; status=1; }
done
for l in $listed; do
    echo "$templates" | grep -qx "$l" && continue
    # A listed form may be a plain handler set chosen by record (no template).
    grep -qE "uint8_t\* *$l *\(const VMOp\*" VM_*.h VM_*.cpp ||
        { echo "forms_listed: $l is listed in VM_Forms.h but defined nowhere"; status=1; }
done
exit $status
