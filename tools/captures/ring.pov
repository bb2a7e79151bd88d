#version 3.7;
// Five textured objects on a checkered ground that runs to the horizon, under a cloudy sky; a ring of cameras
// around them. Only the cameras' tilt follows Horizon: the horizon's height in the frame as a share of the
// frame's height from the top (0.25 looks down, 0.5 level, 0.75 up). Walls > 0 puts the objects in a yard of
// walls that many units high.
global_settings { assumed_gamma 1.0 }
#ifndef (Horizon) #declare Horizon = 0.25; #end
#ifndef (Walls) #declare Walls = 0; #end
#declare Ang = clock * 2 * pi;
#declare Rad = 6.0;
#declare Hgt = 1.6 + 0.5 * sin(2 * Ang + 0.7);
#declare Fov = 64;
// The pitch that puts the horizon at Horizon of a 4:3 frame's height: tan(pitch) = (1 - 2 Horizon) tan(vfov / 2).
#declare Pitch = atan((1 - 2 * Horizon) * tan(radians(Fov / 2)) * 0.75);
#declare Loc = <Rad*cos(Ang), Hgt, Rad*sin(Ang)>;
#declare At = Loc + <-cos(Ang) * cos(Pitch), -sin(Pitch), -sin(Ang) * cos(Pitch)>;
#include "camera.inc"
light_source { <-10, 16, -6> color rgb 1.0 }
light_source { <8, 7, 10> color rgb 0.4 shadowless }
sky_sphere { pigment { bozo turbulence 0.7 octaves 6 scale <0.35, 0.12, 0.35> color_map { [0 rgb <0.3,0.48,0.86>] [0.5 rgb <0.55,0.7,0.94>] [0.75 rgb <0.9,0.92,0.97>] [1 rgb <1,1,1>] } } }
plane { y, 0 texture { checker
    texture { pigment { granite scale 0.5 color_map { [0 rgb <0.72,0.7,0.62>] [1 rgb <0.5,0.48,0.42>] } } finish { diffuse 0.85 } }
    texture { pigment { granite scale 0.5 color_map { [0 rgb <0.32,0.42,0.2>] [1 rgb <0.18,0.26,0.1>] } } finish { diffuse 0.85 } }
    scale 0.7 } }
box { <-0.7, 0, -0.7>, <0.7, 1.1, 0.7> pigment { agate agate_turb 0.5 scale 0.4 color_map { [0 rgb <0.85,0.75,0.55>] [1 rgb <0.35,0.25,0.2>] } } rotate y*25 translate <0.4, 0, 0.3> }
sphere { <-2.1, 0.7, -0.6>, 0.7 pigment { onion turbulence 0.3 scale 0.12 color_map { [0 rgb <0.15,0.35,0.75>] [1 rgb <0.95,0.9,0.4>] } } finish { phong 0.3 } }
cylinder { <1.9, 0, -1.7>, <1.9, 1.6, -1.7>, 0.4 pigment { wood turbulence 0.2 scale 0.08 color_map { [0 rgb <0.7,0.45,0.2>] [1 rgb <0.3,0.15,0.06>] } } }
cone { <-1.2, 0, 2.0>, 0.65, <-1.2, 1.5, 2.0>, 0.05 pigment { marble turbulence 0.7 scale 0.25 color_map { [0 rgb <0.9,0.3,0.25>] [1 rgb <0.95,0.9,0.85>] } } }
torus { 0.6, 0.22 rotate x*70 translate <2.0, 0.8, 1.6> pigment { leopard scale 0.08 color_map { [0 rgb <0.95,0.95,0.9>] [1 rgb <0.15,0.45,0.3>] } } }
#if (Walls > 0)
// A yard of plastered and brick walls around the objects, open to the sky.
#declare Half = 11;
#macro Wall(Rot, P)
  box { <-Half, 0, Half>, <Half, Walls, Half + 0.4> pigment { P } rotate y*Rot }
#end
Wall(0, pigment { brick color rgb <0.72,0.38,0.24> color rgb <0.86,0.83,0.76> brick_size <0.5,0.24,0.5> mortar 0.04 })
Wall(90, pigment { granite scale 0.7 color_map { [0 rgb <0.85,0.8,0.68>] [0.5 rgb <0.7,0.62,0.5>] [1 rgb <0.55,0.5,0.45>] } })
Wall(180, pigment { brick color rgb <0.55,0.55,0.6> color rgb <0.85,0.85,0.82> brick_size <0.6,0.3,0.6> mortar 0.05 })
Wall(270, pigment { spotted scale 0.4 color_map { [0 rgb <0.5,0.6,0.45>] [1 rgb <0.85,0.88,0.75>] } })
#end
