// The function table handed to the plug-in at system start.
#include "HostInternal.h"

namespace standin {

// The table is built once, on the first call, in a function-local static; C++ makes that
// initialisation thread-safe. Every call returns the same address, so the pointer handed to
// c4d_main stays valid until the process exits. Reset leaves the table alone, because it holds
// only fixed function addresses.
const HostFunctionTable* Host::Table() const {
  static const HostFunctionTable functions = [] {
    // The braces zero every entry first, so an entry that is not assigned below is null rather
    // than garbage.
    HostFunctionTable t{};
    t.apiVersion = HOST_API_VERSION;
    // Each entry is the static Call of HostSide, made for one table function given as a template
    // argument. Every entry therefore gets its own plain function pointer, chosen at compile time.
    // The failure settings of FailAllocationAfter and FailAllocationsFrom apply to the allocations
    // reached through entries like this one.
    t.alloc = &HostSide<&table::Alloc>::Call;
    t.free = &HostSide<&table::Free>::Call;
    t.milliseconds = &HostSide<&table::Milliseconds>::Call;
    t.totalMemory = &HostSide<&table::TotalMemory>::Call;
    t.memoryStats = &HostSide<&table::MemoryStats>::Call;
    t.print = &HostSide<&table::Print>::Call;
    t.realToString = &HostSide<&table::RealToString>::Call;
    t.openUrl = &HostSide<&table::OpenUrl>::Call;
    t.resourceInit = &HostSide<&table::ResourceInit>::Call;
    t.resourceFree = &HostSide<&table::ResourceFree>::Call;
    t.loadIcon = &HostSide<&table::LoadIcon>::Call;
    t.freeIcon = &HostSide<&table::FreeIcon>::Call;
    // While RefuseRegistrations is on, this entry answers false and records nothing. The
    // registrations it does record are what FindRegistration and Registrations return.
    t.registerObject = &HostSide<&table::RegisterObject>::Call;
    t.findLibrary = &HostSide<&table::FindLibrary>::Call;
    t.containerAlloc = &HostSide<&table::ContainerAlloc>::Call;
    t.containerFree = &HostSide<&table::ContainerFree>::Call;
    t.containerGet = &HostSide<&table::ContainerGet>::Call;
    t.containerSet = &HostSide<&table::ContainerSet>::Call;
    t.containerCopy = &HostSide<&table::ContainerCopy>::Call;
    t.customDataAlloc = &HostSide<&table::CustomDataAlloc>::Call;
    t.customDataFree = &HostSide<&table::CustomDataFree>::Call;
    t.linkResolve = &HostSide<&table::LinkResolve>::Call;
    t.objectAlloc = &HostSide<&table::ObjectAlloc>::Call;
    t.objectFree = &HostSide<&table::ObjectFree>::Call;
    t.objectType = &HostSide<&table::ObjectType>::Call;
    t.objectIsOfType = &HostSide<&table::ObjectIsOfType>::Call;
    t.objectName = &HostSide<&table::ObjectName>::Call;
    t.objectSetName = &HostSide<&table::ObjectSetName>::Call;
    t.objectFirstChild = &HostSide<&table::ObjectFirstChild>::Call;
    t.objectNextSibling = &HostSide<&table::ObjectNextSibling>::Call;
    t.objectInsertUnder = &HostSide<&table::ObjectInsertUnder>::Call;
    t.objectDocument = &HostSide<&table::ObjectDocument>::Call;
    t.objectContainer = &HostSide<&table::ObjectContainer>::Call;
    t.objectGlobalMatrix = &HostSide<&table::ObjectGlobalMatrix>::Call;
    t.objectLocalMatrix = &HostSide<&table::ObjectLocalMatrix>::Call;
    t.objectSetGlobalMatrix = &HostSide<&table::ObjectSetGlobalMatrix>::Call;
    t.objectVector = &HostSide<&table::ObjectVector>::Call;
    t.objectMessage = &HostSide<&table::ObjectMessage>::Call;
    t.makePrimitive = &HostSide<&table::MakePrimitive>::Call;
    t.runObjectCommand = &HostSide<&table::RunObjectCommand>::Call;
    t.commandResultAt = &HostSide<&table::CommandResultAt>::Call;
    t.freeCommandResult = &HostSide<&table::FreeCommandResult>::Call;
    // FailGeometryAfter counts polygon-object allocations and resizes made through this entry and
    // resizeGeometry.
    t.polygonObjectAlloc = &HostSide<&table::PolygonObjectAlloc>::Call;
    t.resizeGeometry = &HostSide<&table::ResizeGeometry>::Call;
    t.tagElementCount = &HostSide<&table::TagElementCount>::Call;
    t.tagDataRead = &HostSide<&table::TagDataRead>::Call;
    t.tagDataWrite = &HostSide<&table::TagDataWrite>::Call;
    t.splineIsClosed = &HostSide<&table::SplineIsClosed>::Call;
    t.tagGet = &HostSide<&table::TagGet>::Call;
    t.tagAdd = &HostSide<&table::TagAdd>::Call;
    t.tagCount = &HostSide<&table::TagCount>::Call;
    t.tagRead = &HostSide<&table::TagRead>::Call;
    t.tagWrite = &HostSide<&table::TagWrite>::Call;
    t.tagCopy = &HostSide<&table::TagCopy>::Call;
    t.copyTags = &HostSide<&table::CopyTags>::Call;
    t.setSmoothingTag = &HostSide<&table::SetSmoothingTag>::Call;
    t.currentDocument = &HostSide<&table::CurrentDocument>::Call;
    t.documentTime = &HostSide<&table::DocumentTime>::Call;
    t.documentFps = &HostSide<&table::DocumentFps>::Call;
    t.timeToFrame = &HostSide<&table::TimeToFrame>::Call;
    t.findDocumentHook = &HostSide<&table::FindDocumentHook>::Call;
    t.hierarchyDocument = &HostSide<&table::HierarchyDocument>::Call;
    t.hierarchyThread = &HostSide<&table::HierarchyThread>::Call;
    // The answers follow StopAfterPolls. Polls are counted only while a limit is set, so the usual
    // poll is a plain read.
    t.threadStopRequested = &HostSide<&table::ThreadStopRequested>::Call;
    t.cacheInvalid = &HostSide<&table::CacheInvalid>::Call;
    t.isChanged = &HostSide<&table::IsChanged>::Call;
    t.cloneInput = &HostSide<&table::CloneInput>::Call;
    t.beginDependencies = &HostSide<&table::BeginDependencies>::Call;
    t.addDependency = &HostSide<&table::AddDependency>::Call;
    t.dependenciesUnchanged = &HostSide<&table::DependenciesUnchanged>::Call;
    t.touchDependencies = &HostSide<&table::TouchDependencies>::Call;
    t.cachedResult = &HostSide<&table::CachedResult>::Call;
    t.loadTypeDescription = &HostSide<&table::LoadTypeDescription>::Call;
    t.descriptionAfterLoad = &HostSide<&table::DescriptionAfterLoad>::Call;
    t.descriptionEntry = &HostSide<&table::DescriptionEntry>::Call;
    t.objectCopy = &HostSide<&table::ObjectCopy>::Call;
    t.linkTranslatorAlloc = &HostSide<&table::LinkTranslatorAlloc>::Call;
    t.linkTranslatorInit = &HostSide<&table::LinkTranslatorInit>::Call;
    t.linkTranslatorRun = &HostSide<&table::LinkTranslatorRun>::Call;
    t.linkTranslatorFree = &HostSide<&table::LinkTranslatorFree>::Call;
    t.poolNew = &HostSide<&table::PoolNew>::Call;
    t.poolFree = &HostSide<&table::PoolFree>::Call;
    t.poolAlloc = &HostSide<&table::PoolAlloc>::Call;
    t.poolRelease = &HostSide<&table::PoolRelease>::Call;
    t.getDisplayColor = &HostSide<&table::GetDisplayColor>::Call;
    t.setDisplayColor = &HostSide<&table::SetDisplayColor>::Call;
    // Sampling is the only entry not wrapped in HostSide. It takes whatever table SamplingTable
    // returns, once, while the static is initialised.
    t.sampling = table::SamplingTable();
    // The lambda is run at once and returns the filled table by value, which lets the static be
    // const while its entries are still assigned one at a time.
    return t;
  }();
  return &functions;
}

}  // namespace standin
