// The string list class for scripts: its method table and the one handler serving it. Native
// lists are engine resources, so Cleanup frees the lists a script did not free.
#include "script/lib/KsStringList.h"

#include <string>

namespace {

// The resource free callback; its address also marks the lists this library made.
void freeList(void*, void* object)
{
    // The cast names the same type that Create registers, so the delete runs the list's own
    // destructor.
    delete static_cast<TKsStringList*>(object);
}

bool inRange(const TKsStringList* list, int64_t i)
{
    // The index is still 64 bits wide here, so a huge script value is refused before a caller
    // narrows it to int32_t. With three strings, 0 to 2 pass while -1 and 3 fail.
    return i >= 0 && i < list->Count();
}

// What one method call works with: SELF's DATA field and, but for Create, its live list.
struct TListCall {
    TKsEngine* e;
    TKsVariant* data;
    // Stays null for Create; for the other methods StringListCall sets it only after the resource
    // check.
    TKsStringList* list;
    TKsVariant* result;
    TKsVarList* args;
    // Argument 0 is SELF, so 1 is the first declared parameter. Only methods whose first parameter
    // is the index may use this; in Add that place holds the string.
    int64_t index() const { return GetInteger(Deref(args->Get(1))); }
};

struct TListRow : TKsRoutineRow {
    uint16_t (*Function)(const TListCall& call);
    // Rows that leave this out demand a live list. Only Create sets it to false, since its object
    // has none yet.
    bool NeedsList = true;
};

// The methods, in the order the class declares them (all public).
const TListRow kMethods[] = {
    { { "constructor TKsStringList.Create;", "Makes a new, empty list." },
        [](const TListCall& call) -> uint16_t {
            auto* list = new TKsStringList;
            call.data->V.Pair = { list, nullptr };
            // StringListCall accepts a list only while the engine knows it under freeList, so
            // without this registration every later method on the object would fail with
            // kErrClassNotCreated.
            call.e->AddResource(&freeList, list);
            return 0;
        },
        false },
    { { "destructor TKsStringList.Destroy; override;", "Frees the list; call Free rather than Destroy." },
        [](const TListCall& call) -> uint16_t {
            // The list leaves the engine's resources before it is deleted; left registered, it
            // would be freed a second time by Cleanup.
            call.e->RemoveResource(call.list);
            delete call.list;
            // The null pointer makes a later method call on this object, a second Destroy
            // included, end in kErrClassNotCreated.
            call.data->V.Pair = { nullptr, nullptr };
            return 0;
        } },
    { { "procedure TKsStringList.Clear;", "Removes every string." },
        [](const TListCall& call) -> uint16_t {
            call.list->Clear();
            return 0;
        } },
    { { "function TKsStringList.GetItem(I: Integer): string;",
          "The string at index i; '' outside the list." },
        [](const TListCall& call) -> uint16_t {
            const int64_t i = call.index();
            SetString(
                call.result, inRange(call.list, i) ? call.list->Get(static_cast<int32_t>(i)) : std::string());
            return 0;
        } },
    { { "procedure TKsStringList.SetItem(I: Integer; S: string);",
          "Replaces the string at index i by s; nothing outside the list." },
        [](const TListCall& call) -> uint16_t {
            const int64_t i = call.index();
            if (inRange(call.list, i))
                call.list->Set(static_cast<int32_t>(i), GetString(Deref(call.args->Get(2))));
            return 0;
        } },
    { { "function TKsStringList.Count: Integer;", "The number of strings." },
        [](const TListCall& call) -> uint16_t {
            SetInteger(call.result, call.list->Count());
            return 0;
        } },
    { { "function TKsStringList.Add(s: string): Integer;", "Appends s and returns its index." },
        [](const TListCall& call) -> uint16_t {
            SetInteger(call.result, call.list->Add(GetString(Deref(call.args->Get(1)))));
            return 0;
        } },
    { { "procedure TKsStringList.Delete(I: Integer);",
          "Removes the string at index i; the later ones move down by one." },
        [](const TListCall& call) -> uint16_t {
            const int64_t i = call.index();
            if (inRange(call.list, i))
                call.list->Delete(static_cast<int32_t>(i));
            return 0;
        } },
};

// The class text: its field, then the methods of the table written without the class name.
std::string classText()
{
    std::string text = "class(TObject) private data: ResourcePointer;public ";
    for (const TListRow& row : kMethods) {
        std::string member(row.Declaration);
        const size_t space = member.find(' ');
        // Cuts from after the first space through the first dot. In "procedure
        // TKsStringList.Clear;" the space is at 9 and the dot at 23, so 14 characters go and
        // "procedure Clear;" is left. A declaration in the table therefore needs its first space
        // right before the class name.
        member.erase(space + 1, member.find('.') - space);
        text += member + ' ';
    }
    return text + "end;";
}

} // namespace

void RegisterStringListClass(TKsEngine& engine)
{
    TTypeRec* cls = engine.AddClass("TKsStringList", classText(), &StringListCall);
    if (!cls)
        return;
    for (const TListRow& row : kMethods) {
        const std::string_view qualified = row.Name();
        // The lookup takes the bare name, the part after the dot. The row's address can be kept in
        // the procedure because kMethods is static and outlives every engine call; StringListCall
        // finds the function to run through it.
        if (TProcedure* p = engine.FindMethod(cls, qualified.substr(qualified.find('.') + 1)))
            p->Row = &row;
    }
}

uint16_t StringListCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    const auto* row = static_cast<const TListRow*>(routine->Row);
    // The row is used only once the handler matches: that is what shows it to be a TListRow from
    // this table and not a row of another library.
    if (!row || routine->Handler != &StringListCall)
        return kErrCommandNotSupported;
    TKsObject* self = TKsEngine::SelfObject(args);
    if (!self)
        return kErrClassNotCreated;
    // This is the field that classText declares as data. Its kind is checked before V.Pair is
    // read, as the pair has meaning only for a resource pointer.
    TKsVariant* data = e->ObjectField(self, "DATA");
    if (!data || data->Kind() != tyResourcePointer)
        return kErrCommandNotSupported;
    TListCall call { e, data, nullptr, result, args };
    if (row->NeedsList) {
        void* object = data->V.Pair.A;
        // Destroy leaves null here. A pointer that is not null must still be registered under
        // freeList, so a list the engine has already released is refused before anything
        // dereferences it.
        if (!object || !e->IsValidResource(&freeList, object))
            return kErrClassNotCreated;
        call.list = static_cast<TKsStringList*>(object);
    }
    return row->Function(call);
}
