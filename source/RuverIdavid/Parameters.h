// Parameter ids of the generator's container.
#pragma once

#include "HostTypes.h"

enum : Int32 {
  VOLUMECLONER_VOXEL_SIZE = 1000,         // vector: world edge length of a voxel per axis
  VOLUMECLONER_RADIUS = 1001,             // real: band of the voxelizers, in voxels
  VOLUMECLONER_THRESHOLD = 1002,          // real: threshold t of the outputs
  VOLUMECLONER_OFFSET = 1003,             // vector: world position of voxel (0, 0, 0)
  VOLUMECLONER_UNIFORM_SIZE = 1004,       // bool
  VOLUMECLONER_INPUT_KIND = 1005,         // int32: 0 polygons, 1 lines, 2 as is, 3 shader
  VOLUMECLONER_OUTPUT_MODE = 1006,        // int32: output builder 0 to 12
  VOLUMECLONER_CLONE_SCALE = 1007,        // vector
  VOLUMECLONER_LOWER = 1008,              // real: stored only
  VOLUMECLONER_UPPER = 1009,              // real: stored only
  VOLUMECLONER_EDGES_ONLY = 1010,         // bool
  VOLUMECLONER_ADAPTIVITY = 1011,         // real
  VOLUMECLONER_ANIMATE = 1012,            // int32
  VOLUMECLONER_REBUILD = 1013,            // button
  VOLUMECLONER_SAMPLER_LINK = 1014,       // link
  VOLUMECLONER_TEXTURE_LINK = 1015,       // link
  VOLUMECLONER_UNIFORM_SCALE = 1018,      // bool
  VOLUMECLONER_POINTS_PER_VOXEL = 1019,   // int32
  VOLUMECLONER_COMBINE_FRAMES = 1020,     // int32: N
  VOLUMECLONER_STATUS = 1021,             // string
  VOLUMECLONER_POINT_SPREAD = 1023,       // vector
  VOLUMECLONER_ROW_OFFSET_EVEN = 1030,    // vector
  VOLUMECLONER_ROW_OFFSET_ODD = 1031,     // vector
  VOLUMECLONER_VOXELIZER = 1040,          // int32: -1 to 6
  VOLUMECLONER_INEXCLUDE = 1050,          // in/exclude list
  VOLUMECLONER_RELAX_ITERATIONS = 1060,   // int32
  VOLUMECLONER_RELAX_STRENGTH = 1061,     // real
  VOLUMECLONER_RELAX_PASSBAND = 1062,     // real
  VOLUMECLONER_RELAX_BORDER = 1063,       // real
  VOLUMECLONER_SHOW_INFO = 1100,          // bool
  VOLUMECLONER_CONSOLE_LOG = 1101,        // bool
  VOLUMECLONER_HELP_MANUAL = 1103,        // button
  VOLUMECLONER_FLIP = 1104,               // bool
  VOLUMECLONER_THREADS = 1110,            // int32: 1 always, 2 never, other by size
  VOLUMECLONER_TP_MODE = 1120,            // int32
  VOLUMECLONER_TP_LIFE = 1121,            // real
  VOLUMECLONER_TP_GROUP = 1122,           // link
  VOLUMECLONER_PER_OBJECT = 1330,         // bool
  VOLUMECLONER_DATA_POLYID = 1331,        // bool
  VOLUMECLONER_DATA_UVW = 1332,           // bool
  VOLUMECLONER_DATA_VOXEL = 1333,         // bool
  VOLUMECLONER_MERGE_OBJECTS = 1334,      // bool
};
